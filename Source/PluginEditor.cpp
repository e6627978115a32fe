/*
 * Builds the plug-in window: a two-option text switch and the editor that loads the skin and the
 * filmstrip look-and-feels, then ties each knob and switch to its parameter. The constructor
 * creates the look-and-feels before the knobs point at them. setUpKnob and setUpSwitch connect
 * each control to the parameter store through an attachment. A switch reports a pick through
 * onChange, which its attachment turns into one complete gesture. resized only applies fixed
 * layout rectangles.
 */
#include "PluginEditor.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

//==============================================================================
TextSwitch::TextSwitch(const juce::String& top, const juce::String& bottom)
    : topText(top), bottomText(bottom)
{
    setOpaque(false);
}

TextSwitch::~TextSwitch() = default;

void TextSwitch::setSelected(int newSelection)
{
    // When the parameter callback passes the selection already shown, this returns early, so there
    // is no repaint and onChange is not called to write the value back.
    if (newSelection == selected)
        return;

    selected = newSelection;
    repaint();
    if (onChange)
        onChange(selected);
}

void TextSwitch::mouseUp(const juce::MouseEvent& e)
{
    // The release decides, wherever it lands: a drag that ends above the
    // midline picks the top option even outside the component.
    setSelected(e.y >= getHeight() / 2 ? 1 : 0);
}

void TextSwitch::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // For any non-negative height this is 0.5 * h, so the two text areas share the height equally:
    // with h = 40, the top is 0–20 and the bottom is 20–40.
    const float half = std::min(h, 0.5f * h);

    const auto drawOption = [&g](const juce::String& text, juce::Rectangle<float> area, juce::Colour colour) {
        g.setColour(colour);
        g.setFont(juce::Font(13.0f, juce::Font::bold));
        g.drawText(text, area, juce::Justification::centred, false);
    };
    drawOption(topText, { 0.0f, 0.0f, w, half }, selected == 0 ? activeColour : inactiveColour);
    drawOption(bottomText, { 0.0f, half, w, h - half }, selected == 1 ? activeColour : inactiveColour);
}

//==============================================================================
namespace
{
// These sizes apply only to knobs set up with TextBox::editable or TextBox::readOnly.
constexpr int smallKnobTextBoxWidth = 67;
constexpr int smallKnobTextBoxHeight = 20;
} // namespace

// Delegates to the data constructor, passing the embedded skin and its byte size.
VantorAudioProcessorEditor::VantorAudioProcessorEditor(VantorAudioProcessor& p)
    : VantorAudioProcessorEditor(p, BinaryData::Vantor_skin_png, (size_t) BinaryData::Vantor_skin_pngSize)
{
}

VantorAudioProcessorEditor::VantorAudioProcessorEditor(VantorAudioProcessor& p, const void* skinData,
                                                       size_t skinSize)
    : AudioProcessorEditor(p),
      audioProcessor(p),
      historyGraph(p.getTelemetry())
{
    // Data that does not decode gives an invalid image, and paint then falls back to a flat fill.
    skinImage = juce::ImageCache::getFromMemory(skinData, (int) skinSize);

    // Each look-and-feel gets its own filmstrip and frame count. The ceiling strip has three
    // frames and the others have 128.
    const auto filmstrip = [](const char* data, int size, int numFrames) {
        return std::make_unique<FrameKnobLookAndFeel>(data, (size_t) size, numFrames);
    };
    limiterGainLookAndFeel = filmstrip(BinaryData::Knob_LimiterGain_yellow_128f_png,
                                       BinaryData::Knob_LimiterGain_yellow_128f_pngSize, 128);
    lowThresholdLookAndFeel = filmstrip(BinaryData::Knob_LowThreshold_Red_128f_png,
                                        BinaryData::Knob_LowThreshold_Red_128f_pngSize, 128);
    gainRangeLookAndFeel = filmstrip(BinaryData::knob_gain_red_128f_png, BinaryData::knob_gain_red_128f_pngSize, 128);
    attackLookAndFeel = filmstrip(BinaryData::knob_attack_blue_128f_png, BinaryData::knob_attack_blue_128f_pngSize, 128);
    releaseLookAndFeel = filmstrip(BinaryData::knob_release_pink_128f_png, BinaryData::knob_release_pink_128f_pngSize, 128);
    ceilingLookAndFeel = filmstrip(BinaryData::knob_ceiling_green_3f_png, BinaryData::knob_ceiling_green_3f_pngSize, 3);

    // Children are stacked in the order they are added: the history graph sits above the two large
    // knobs and below the small ones where their bounds overlap.
    setUpKnob(limiterGainKnob, *limiterGainLookAndFeel, Parameters::limiterInputGain, limiterGainAttachment,
              TextBox::none);
    setUpKnob(lowThresholdKnob, *lowThresholdLookAndFeel, Parameters::lowLevelThreshold, lowThresholdAttachment,
              TextBox::none);
    addAndMakeVisible(historyGraph);
    setUpKnob(gainRangeKnob, *gainRangeLookAndFeel, Parameters::lowLevelGainRange, gainRangeAttachment,
              TextBox::editable);
    setUpKnob(attackKnob, *attackLookAndFeel, Parameters::lowLevelAttack, attackAttachment, TextBox::editable);
    setUpKnob(lowReleaseKnob, *releaseLookAndFeel, Parameters::lowLevelRelease, lowReleaseAttachment,
              TextBox::editable);
    // This knob and lowReleaseKnob share releaseLookAndFeel.
    setUpKnob(limiterReleaseKnob, *releaseLookAndFeel, Parameters::limiterRelease, limiterReleaseAttachment,
              TextBox::editable);
    setUpKnob(ceilingKnob, *ceilingLookAndFeel, Parameters::limiterCeiling, ceilingAttachment, TextBox::readOnly);
    // The box must show the choice text ("-1.0 dB"), not the index, whichever
    // order the framework filled it in.
    ceilingKnob.updateText();

    setUpSwitch(modeSwitch, Parameters::limiterMode.id, modeAttachment);
    setUpSwitch(lookaheadSwitch, Parameters::limiterLookahead.id, lookaheadAttachment);

    versionLabel.setText("Version: " JucePlugin_VersionString, juce::dontSendNotification);
    versionLabel.setJustificationType(juce::Justification::centredRight);
    versionLabel.setFont(juce::Font(12.0f, juce::Font::plain));
    versionLabel.setColour(juce::Label::textColourId, juce::Colour(0xB2FFFFFF));
    // The label lets clicks pass through to whatever lies beneath it.
    versionLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(versionLabel);

    // setSize triggers resized, which places every child at its constant rectangle.
    setResizable(false, false);
    setSize(EditorLayout::width, EditorLayout::height);
}

VantorAudioProcessorEditor::~VantorAudioProcessorEditor() = default;

void VantorAudioProcessorEditor::setUpKnob(juce::Slider& knob, FrameKnobLookAndFeel& lookAndFeel,
                                           const ParameterInfo& parameter,
                                           std::unique_ptr<SliderAttachment>& attachment, TextBox textBox)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    // Every knob starts without a box. Only editable and readOnly replace this below, and the
    // second argument makes the readOnly box uneditable.
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setRotaryParameters(EditorLayout::rotaryStart, EditorLayout::rotaryEnd, true);
    knob.setLookAndFeel(&lookAndFeel);
    if (textBox != TextBox::none)
    {
        knob.setTextBoxStyle(juce::Slider::TextBoxBelow, textBox == TextBox::readOnly, smallKnobTextBoxWidth,
                             smallKnobTextBoxHeight);
        knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        // The unit text is appended to the value shown in the box.
        knob.setTextValueSuffix(parameter.unit);
    }
    addAndMakeVisible(knob);
    // The attachment brings the range, the value texts and the double-click
    // default from the parameter.
    attachment = std::make_unique<SliderAttachment>(audioProcessor.parameters, parameter.id, knob);
    // A typed "nan" parses as a number that no range clamps; the knob keeps
    // its value instead.
    knob.valueFromTextFunction = [&knob, parse = knob.valueFromTextFunction](const juce::String& text) {
        // The wrapper is assigned after the attachment, so parse is the parser the attachment
        // installed. Any non-finite result, such as one parsed from "nan", is replaced by the
        // knob's current value.
        const double value = parse(text);
        return std::isfinite(value) ? value : knob.getValue();
    };
}

void VantorAudioProcessorEditor::setUpSwitch(TextSwitch& textSwitch, const char* parameterId,
                                             std::unique_ptr<juce::ParameterAttachment>& attachment)
{
    addAndMakeVisible(textSwitch);
    // Dereferences the lookup without a check, so parameterId must name a parameter in the store.
    auto& parameter = *audioProcessor.parameters.getParameter(parameterId);
    // Any index above 0 shows as the bottom option: index 2 would select 1, the same as index 1.
    attachment = std::make_unique<juce::ParameterAttachment>(
        parameter, [&textSwitch](float index) { textSwitch.setSelected((int) index > 0 ? 1 : 0); }, nullptr);
    // Set from the parameter before the switch can report back, so opening the
    // window writes nothing to the host.
    attachment->sendInitialUpdate();
    // The lambda captures a reference to the member pointer. The pointer lives as long as the
    // editor, and sendInitialUpdate has already filled it by the time a click arrives.
    textSwitch.onChange = [&attachment](int selection) { attachment->setValueAsCompleteGesture((float) selection); };
}

void VantorAudioProcessorEditor::paint(juce::Graphics& g)
{
    // Controls still work without a skin; only the background changes.
    if (! skinImage.isValid())
    {
        g.fillAll(juce::Colour(0xFF2A2A30));
        return;
    }
    // stretchToFit scales the image to the window's bounds whatever its own pixel size.
    g.drawImage(skinImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void VantorAudioProcessorEditor::resized()
{
    limiterGainKnob.setBounds(EditorLayout::limiterGainKnob);
    lowThresholdKnob.setBounds(EditorLayout::lowThresholdKnob);
    historyGraph.setBounds(EditorLayout::graph);
    // The five small knobs take slots 0 to 4 of smallKnobs, in the same order as they were set up.
    gainRangeKnob.setBounds(EditorLayout::smallKnobs[0]);
    attackKnob.setBounds(EditorLayout::smallKnobs[1]);
    lowReleaseKnob.setBounds(EditorLayout::smallKnobs[2]);
    limiterReleaseKnob.setBounds(EditorLayout::smallKnobs[3]);
    ceilingKnob.setBounds(EditorLayout::smallKnobs[4]);
    // The mode switch takes the first switch slot and the lookahead switch the second.
    modeSwitch.setBounds(EditorLayout::switches[0]);
    lookaheadSwitch.setBounds(EditorLayout::switches[1]);
    versionLabel.setBounds(EditorLayout::versionLabel);
}
