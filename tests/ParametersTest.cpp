// The parameter table: the plug-in's parameters are built from it, and the
// README's parameter table says what it says.
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
juce::String numberText(float value)
{
    return juce::String(value, 2).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

juce::String quoted(const char* text) { return juce::String("\"") + text + "\""; }

// The first six cells of the README's row for a parameter.
juce::StringArray expectedReadmeCells(int index, const ParameterInfo& info)
{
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
        cells.add(numberText(info.start) + " to " + numberText(info.end) + " " + info.unit);
        cells.add(numberText(info.step));
        cells.add(numberText(info.defaultValue));
    }
    return cells;
}

// The rows of the table under "## Parameters", each split into its cells.
std::vector<juce::StringArray> readmeParameterRows()
{
    const auto lines = juce::StringArray::fromLines(juce::File(VANTOR_README).loadFileAsString());
    std::vector<juce::StringArray> rows;
    bool inSection = false;
    for (const auto& line : lines)
    {
        if (line.startsWith("## "))
            inSection = line == "## Parameters";
        else if (inSection && line.startsWith("| ") && juce::CharacterFunctions::isDigit(line[2]))
        {
            juce::StringArray cells;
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
        ASSERT_GE(rows[i].size(), expected.size());
        for (int cell = 0; cell < expected.size(); ++cell)
            EXPECT_EQ(rows[i][cell], expected[cell]) << "README row " << i + 1 << ", column " << cell + 1;
    }
}

TEST(Parameters, ThePluginsParametersAreTheTable)
{
    VantorAudioProcessor p;
    const auto& parameters = p.getParameters();
    ASSERT_EQ((size_t) parameters.size(), Parameters::all.size());
    for (size_t i = 0; i < Parameters::all.size(); ++i)
    {
        const auto& info = Parameters::all[i];
        SCOPED_TRACE(info.id);
        auto& parameter = dynamic_cast<juce::RangedAudioParameter&>(*parameters[(int) i]);
        EXPECT_EQ(parameter.getParameterID(), info.id);
        EXPECT_EQ(parameter.getName(100), info.name);
        EXPECT_EQ(parameter.getLabel(), "");
        EXPECT_EQ(rawParam(p, info.id), info.defaultValue);

        const auto range = parameter.getNormalisableRange();
        EXPECT_EQ(range.start, info.start);
        EXPECT_EQ(range.end, info.end);
        EXPECT_EQ(range.interval, info.step);
        EXPECT_EQ(range.skew, 1.0f);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter);
        ASSERT_EQ(choice != nullptr, info.isChoice());
        if (choice != nullptr)
        {
            ASSERT_EQ(choice->choices.size(), info.numChoices);
            for (int c = 0; c < info.numChoices; ++c)
                EXPECT_EQ(choice->choices[c], info.choices[(size_t) c]);
        }
    }
}

TEST(Parameters, LookUpByIdentifier)
{
    EXPECT_EQ(Parameters::find("LIMITER_CEILING"), &Parameters::all[(size_t) Parameters::indexOf("LIMITER_CEILING")]);
    EXPECT_EQ(Parameters::find("LIMITER_CEILING")->name, std::string_view("Limiter Ceiling"));
    EXPECT_EQ(Parameters::indexOf("LOW_LEVEL_THRESHOLD"), 0);
    EXPECT_EQ(Parameters::indexOf("LIMITER_LOOKAHEAD"), 8);
    EXPECT_EQ(Parameters::find("limiter_ceiling"), nullptr);
    EXPECT_EQ(Parameters::find(""), nullptr);
}
