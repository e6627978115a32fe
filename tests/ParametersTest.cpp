// The nine parameters (ranges, defaults, snapping, texts), the table they
// are built from, and the README's table, which must say what it says.
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Formats with two decimals, then strips trailing zeros and the dot. For example, -48 gives
// "-48.00", then "-48.", then "-48". 0.1 gives "0.1" and 0.25 stays "0.25".
juce::String numberText(float value)
{
    return juce::String(value, 2).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

juce::String quoted(const char* text) { return juce::String("\"") + text + "\""; }

// The first six cells of the README's row for a parameter.
juce::StringArray expectedReadmeCells(int index, const ParameterInfo& info)
{
    // The cells are the 1-based row number, the id in backticks, the name, and then the range,
    // step and default.
    juce::StringArray cells { juce::String(index + 1), juce::String("`") + info.id + "`", info.name };
    if (info.isChoice())
    {
        juce::StringArray choices;
        for (int i = 0; i < info.numChoices; ++i)
            choices.add(quoted(info.choices[(size_t) i]));
        cells.add(choices.joinIntoString(", "));
        cells.add("");
        cells.add(quoted(info.choices[(size_t) info.defaultValue]));
    }
    else
    {
        // A start of -48 and an end of -12 give "-48 to -12 " followed by the unit.
        cells.add(numberText(info.start) + " to " + numberText(info.end) + " " + info.unit);
        cells.add(numberText(info.step));
        cells.add(numberText(info.defaultValue));
    }
    return cells;
}

// The rows of the table under "## Parameters", each split into its cells.
std::vector<juce::StringArray> readmeParameterRows()
{
    // The README is read from the path in VANTOR_README.
    const auto lines = juce::StringArray::fromLines(juce::File(VANTOR_README).loadFileAsString());
    std::vector<juce::StringArray> rows;
    bool inSection = false;
    for (const auto& line : lines)
    {
        // Any "## " heading starts or ends the section, so only rows under "## Parameters" count.
        if (line.startsWith("## "))
            inSection = line == "## Parameters";
        else if (inSection && line.startsWith("| ") && juce::CharacterFunctions::isDigit(line[2]))
        {
            juce::StringArray cells;
            // Dropping the first and last characters removes the outer pipes before the line is
            // split on the inner ones.
            cells.addTokens(line.substring(1, line.length() - 1), "|", "");
            cells.trim();
            rows.push_back(cells);
        }
    }
    return rows;
}
} // namespace

TEST(Parameters, TheReadmeTableSaysWhatTheCodeSays)
{
    const auto rows = readmeParameterRows();
    ASSERT_EQ(rows.size(), Parameters::all.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto expected = expectedReadmeCells((int) i, Parameters::all[i]);
        // A row may have more cells than the six checked here.
        ASSERT_GE(rows[i].size(), expected.size());
        for (int cell = 0; cell < expected.size(); ++cell)
            EXPECT_EQ(rows[i][cell], expected[cell]) << "README row " << i + 1 << ", column " << cell + 1;
    }
}

TEST(Parameters, OrderNamesRangesDefaultsAndTexts)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float start, end, step, def;
        const char* defaultText;
    };
    // The entries follow the order of the processor's parameters. LIMITER_CEILING is a three-way
    // choice whose default index 1 reads "-1.0 dB".
    const Expected expected[] = {
        { "LOW_LEVEL_THRESHOLD", "Low Level Threshold", -48, -12, 0.1f, -48, "-48.0" },
        { "LOW_LEVEL_GAIN_RANGE", "Low Level Gain Range", 1, 9, 0.1f, 3, "3.0" },
        { "LOW_LEVEL_ATTACK", "Low Level Attack", 0.25f, 3, 0.01f, 1, "1.00" },
        { "LOW_LEVEL_RELEASE", "Low Level Release", 10, 350, 1, 150, "150" },
        { "LIMITER_INPUT_GAIN", "Limiter Input Gain", 0, 18, 0.1f, 0, "0.0" },
        { "LIMITER_CEILING", "Limiter Ceiling", 0, 2, 1, 1, "-1.0 dB" },
        { "LIMITER_RELEASE", "Limiter Release", 10, 300, 1, 25, "25" },
        { "LIMITER_MODE", "Limiter Mode", 0, 1, 1, 0, "True Peak" },
        { "LIMITER_LOOKAHEAD", "Limiter Lookahead", 0, 1, 1, 0, "On" },
    };

    VantorAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& e = expected[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(param, nullptr);
        SCOPED_TRACE(e.id);
        EXPECT_EQ(param->getParameterID(), e.id);
        EXPECT_EQ(param->getName(100), e.name);
        EXPECT_EQ(param->getLabel(), "");
        EXPECT_TRUE(param->isAutomatable());
        EXPECT_FALSE(param->isMetaParameter());
        EXPECT_EQ(param->getVersionHint(), 0);
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, e.start);
        EXPECT_FLOAT_EQ(range.end, e.end);
        EXPECT_FLOAT_EQ(range.interval, e.step);
        EXPECT_FLOAT_EQ(range.skew, 1.0f);
        EXPECT_FLOAT_EQ(rawParam(p, e.id), e.def);
        EXPECT_EQ(param->getCurrentValueAsText(), e.defaultText);
    }
}

TEST(Parameters, HostNormalisedValuesSnapAndSelect)
{
    VantorAudioProcessor p;
    auto* ceiling = p.parameters.getParameter("LIMITER_CEILING");
    // With three choices the index is the normalised value × 2, rounded. So 0.24 gives 0.48 and
    // index 0, while 0.26 gives 0.52 and index 1.
    const std::pair<float, const char*> ceilingCases[] = {
        { 0.0f, "-3.0 dB" }, { 0.24f, "-3.0 dB" }, { 0.26f, "-1.0 dB" }, { 0.5f, "-1.0 dB" }, { 1.0f, "-0.2 dB" }
    };
    for (const auto& [normalised, text] : ceilingCases)
    {
        ceiling->setValueNotifyingHost(normalised);
        EXPECT_EQ(ceiling->getCurrentValueAsText(), text) << normalised;
    }

    auto* threshold = p.parameters.getParameter("LOW_LEVEL_THRESHOLD");
    // 0.5 maps to -48 + 0.5 × 36 = -30. With the 0.1 step, -30.04 snaps to -30.0 and -30.06 to
    // -30.1.
    threshold->setValueNotifyingHost(0.5f);
    EXPECT_FLOAT_EQ(rawParam(p, "LOW_LEVEL_THRESHOLD"), -30.0f);
    threshold->setValueNotifyingHost(threshold->convertTo0to1(-30.04f));
    EXPECT_NEAR(rawParam(p, "LOW_LEVEL_THRESHOLD"), -30.0f, 1e-4f);
    threshold->setValueNotifyingHost(threshold->convertTo0to1(-30.06f));
    EXPECT_NEAR(rawParam(p, "LOW_LEVEL_THRESHOLD"), -30.1f, 1e-4f);

    auto* lookahead = p.parameters.getParameter("LIMITER_LOOKAHEAD");
    // Choice index 1 is "Off", so lookahead is on at 0.
    lookahead->setValueNotifyingHost(1.0f);
    EXPECT_EQ(lookahead->getCurrentValueAsText(), "Off");
    EXPECT_EQ(rawParam(p, "LIMITER_LOOKAHEAD"), 1.0f);
    lookahead->setValueNotifyingHost(0.0f);
    EXPECT_EQ(lookahead->getCurrentValueAsText(), "On");
    EXPECT_EQ(rawParam(p, "LIMITER_LOOKAHEAD"), 0.0f);
}

TEST(Parameters, TextParsing)
{
    VantorAudioProcessor p;
    auto* release = p.parameters.getParameter("LOW_LEVEL_RELEASE");
    // The text is turned into a normalised value and back again, and must come back as 200.
    EXPECT_NEAR(release->convertFrom0to1(release->getValueForText("200")), 200.0f, 1e-3f);
    auto* mode = p.parameters.getParameter("LIMITER_MODE");
    EXPECT_EQ(mode->getValueForText("Soft Clip"), 1.0f);
    EXPECT_EQ(mode->getValueForText("True Peak"), 0.0f);
}

TEST(Parameters, LookUpByIdentifier)
{
    // find points into all at the index given by indexOf. The lookup is case-sensitive, and an
    // empty id finds nothing.
    EXPECT_EQ(Parameters::find("LIMITER_CEILING"), &Parameters::all[(size_t) Parameters::indexOf("LIMITER_CEILING")]);
    EXPECT_EQ(Parameters::find("LIMITER_CEILING")->name, std::string_view("Limiter Ceiling"));
    EXPECT_EQ(Parameters::indexOf("LOW_LEVEL_THRESHOLD"), 0);
    EXPECT_EQ(Parameters::indexOf("LIMITER_LOOKAHEAD"), 8);
    EXPECT_EQ(Parameters::find("limiter_ceiling"), nullptr);
    EXPECT_EQ(Parameters::find(""), nullptr);
}
