// The ten question banks against what each test is known to hold: colours, title,
// keys, the shape of every question, line lengths and the characters that are easy
// to get wrong (Latin letters inside Cyrillic words, ё, backslashes, quotes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "banks/banks.hpp"
#include "terminal/cp866.hpp"

namespace kvizor::banks {
namespace {

using testrun::TestBank;

// Questions and lines are counted from 1; line 0 of question 0 is the title.
struct Place {
    int question;
    std::size_t line;
};

inline constexpr std::size_t kAtEnd = static_cast<std::size_t>(-1);

// Code page 866 bytes expected at a column of a line (kAtEnd: the bytes end it).
struct Mark {
    Place place;
    std::size_t column;
    std::string_view bytes;
};

// How often a singled-out byte occurs in one line.
struct Count {
    std::uint8_t byte;
    Place place;
    int times;
};

struct Length {
    Place place;
    std::size_t length;
};

// The bytes whose every occurrence is listed in the table: ё, backslash, double quote
// and grave accent. Any of them in a line the table does not name is a fault.
inline constexpr std::array<std::uint8_t, 4> kCountedBytes = {241, 92, 34, 96};

struct BankFacts {
    int number;
    const TestBank* bank;
    int background;
    int textColour;
    std::string_view title;  // UTF-8
    std::array<int, 5> keys;
    std::array<std::size_t, 5> lineCounts;
    bool blankLinesAround;  // a blank line after the question line and one at the end
    std::size_t longest;
    std::vector<Place> continuations;  // second lines of options, three blanks first
    std::vector<Length> lengths;
    std::vector<Mark> marks;
    std::vector<Count> counts;
    std::vector<Place> mixedScript = {};     // lines holding one word of Latin and Cyrillic letters
    std::string_view latinLetterWords = {};  // one-letter Latin words other than drives and switches
};

const std::vector<BankFacts>& Facts()
{
    static const std::vector<BankFacts> facts = {
        {1,
         &kTest1,
         5,
         14,
         "Тест по информатике. Общие понятия и устройство IBM PC.",
         {4, 3, 1, 5, 2},
         {6, 7, 6, 6, 7},
         false,
         74,
         {},
         {},
         {
             {{3, 2}, 7, "\x8C\xA1"},  // 1.2 Мб: Cyrillic М
             {{3, 4}, 5, "\x8C\xA1"},  // 1 Мб
             {{3, 5}, 8, "\x4D\xA1"},  // 1.44 Mб: Latin M
         },
         {},
         {{3, 5}}},
        {2,
         &kTest2,
         1,
         14,
         "Тест по информатике. Общие понятия и устройство IBM PC.",
         {3, 2, 4, 5, 1},
         {6, 7, 6, 6, 7},
         false,
         76,
         {},
         {},
         {
             {{3, 2}, 7, "\x8C\xA1"},       // 1.2 Мб
             {{3, 4}, 7, "\x8C\xA1"},       // 1.9 Мб
             {{3, 5}, 8, "\x4D\xA1"},       // 1.44 Mб: Latin M
             {{4, 2}, kAtEnd, "360"},       // no full stop
             {{5, 3}, 7, "\x8C\xA3\xE6."},  // Мгц with a small г
             {{5, 4}, 7, "\x8C\x83\xE6."},  // МГц
             {{5, 6}, 5, "\x8C\x83\xE6."},
             {{5, 7}, 6, "\x8C\x83\xE6."},
         },
         {},
         {{3, 5}}},
        {3,
         &kTest3,
         2,
         15,
         "Тест по информатике. Понятие файла и каталога.",
         {3, 1, 5, 2, 4},
         {6, 6, 6, 6, 6},
         false,
         75,
         {},
         {},
         {
             {{2, 5}, 48, "*,\\,/,;,:,."},
         },
         {
             {92, {2, 5}, 1},
         }},
        {4,
         &kTest4,
         6,
         14,
         "Тест по информатике. Norton Commander.",
         {2, 4, 1, 3, 5},
         {6, 7, 6, 6, 6},
         false,
         70,
         {},
         {},
         {},
         {}},
        {5,
         &kTest5,
         3,
         11,
         "Тест по информатике. Дисковая операционная система (DOS).",
         {4, 2, 1, 5, 3},
         {6, 6, 6, 6, 6},
         false,
         71,
         {},
         {},
         {
             {{2, 1}, kAtEnd, "DOS ?"},
             {{3, 1}, kAtEnd, "DOS ?"},
             {{4, 1}, kAtEnd, "DOS ?"},
             {{5, 1}, kAtEnd, "\x9D\x82\x8C?"},  // ЭВМ? with no blank
         },
         {}},
        {6,
         &kTest6,
         7,
         0,
         "Тест по информатике. Norton Utilities.",
         {1, 4, 3, 5, 2},
         {6, 6, 6, 6, 7},
         false,
         79,
         {},
         {
             {{4, 2}, 79},
         },
         {
             {{1, 1}, kAtEnd, "Utilities ?"},
             {{2, 1}, kAtEnd, "Tool ?"},
             {{3, 1}, kAtEnd, "SFormat ?"},
             {{4, 1}, kAtEnd, "UnErase?"},
             {{3, 4}, 3, "360K, 1,2M, 720K, 1,44M."},  // Latin K and M, decimal comma
         },
         {
             {241, {2, 2}, 1},
             {241, {3, 1}, 1},
             {241, {4, 4}, 1},
             {241, {4, 6}, 1},
             {241, {5, 2}, 1},
         }},
        {7,
         &kTest7,
         0,
         10,
         "Тест по информатике. Борьба с компьютерными вирусами.",
         {2, 1, 4, 3, 5},
         {6, 7, 6, 7, 6},
         false,
         79,
         {},
         {
             {{1, 3}, 79},
         },
         {
             {{2, 4}, 12, "c: \\l \\z."}, {{3, 1}, kAtEnd, "\xAD\xAE\xA9 ?"},  // антивирусной ?
         },
         {
             {92, {2, 4}, 2},
         }},
        {8,
         &kTest8,
         9,
         15,
         "Тест по информатике. Turbo Pascal.",
         {4, 3, 4, 2, 5},
         {8, 8, 8, 8, 8},
         true,
         79,
         {},
         {
             {{2, 1}, 79},
             {{2, 6}, 23},
             {{2, 7}, 21},
         },
         {
             {{2, 6}, 3, "print \"\x8E\xE2\xA2\xA5\xE2: Y=\", Y"},
             {{2, 7}, 3, "print(`\x8E\xE2\xA2\xA5\xE2: Y=`)"},
         },
         {
             {34, {2, 6}, 2},
             {96, {2, 7}, 2},
         },
         {},
         "xykmnY"},
        {9,
         &kTest9,
         2,
         11,
         "Тест по информатике. Текстовый редактор Лексикон.",
         {3, 1, 2, 4, 3},
         {8, 8, 8, 8, 8},
         true,
         78,
         {},
         {},
         {},
         {}},
        {10,
         &kTest10,
         4,
         11,
         "Тест по информатике. Алгоритмы.",
         {2, 3, 5, 1, 4},
         {9, 8, 9, 8, 9},
         true,
         76,
         {{1, 5}, {3, 8}, {5, 7}},
         {
             {{3, 7}, 76},
         },
         {},
         {}},
    };
    return facts;
}

std::string_view LineAt(const TestBank& bank, Place p)
{
    if (p.question == 0) return bank.title;
    return bank.questions.at(static_cast<std::size_t>(p.question - 1)).lines()[p.line - 1];
}

std::string Where(Place p)
{
    if (p.question == 0) return "title";
    return "question " + std::to_string(p.question) + ", line " + std::to_string(p.line);
}

// Every line of a bank with its place, the title first.
std::vector<Place> AllPlaces(const TestBank& bank)
{
    std::vector<Place> places{{0, 0}};
    for (int q = 1; q <= 5; ++q)
        for (std::size_t i = 1; i <= bank.questions[static_cast<std::size_t>(q - 1)].lineCount; ++i)
            places.push_back({q, i});
    return places;
}

bool IsContinuation(const BankFacts& f, Place p)
{
    return std::any_of(f.continuations.begin(), f.continuations.end(),
                       [&](Place c) { return c.question == p.question && c.line == p.line; });
}

class BankTest : public testing::TestWithParam<std::size_t> {
protected:
    const BankFacts& facts() const { return Facts()[GetParam()]; }
    const TestBank& bank() const { return *facts().bank; }
};

TEST_P(BankTest, ColoursTitleAndKeys)
{
    EXPECT_EQ(bank().background, facts().background);
    EXPECT_EQ(bank().textColour, facts().textColour);
    EXPECT_EQ(cp866::ToUtf8(bank().title), facts().title);
    EXPECT_TRUE(cp866::ToUtf8(bank().title).starts_with("Тест по информатике. "));
    for (std::size_t q = 0; q < 5; ++q) EXPECT_EQ(bank().questions[q].key, facts().keys[q]) << "question " << q + 1;
}

TEST_P(BankTest, QuestionsHaveTheirLinesInOrder)
{
    for (std::size_t q = 0; q < 5; ++q) {
        SCOPED_TRACE("question " + std::to_string(q + 1));
        const auto lines = bank().questions[q].lines();
        ASSERT_EQ(lines.size(), facts().lineCounts[q]);
        ASSERT_GE(lines.size(), 6u);
        ASSERT_LE(lines.size(), 9u);

        // The question line: "Вопрос №", the digit of the question and a full stop.
        const std::string first = cp866::ToUtf8(lines[0]);
        EXPECT_TRUE(first.starts_with("Вопрос №" + std::to_string(q + 1) + ". ")) << first;
        ASSERT_GE(lines[0].size(), 10u);
        EXPECT_EQ(static_cast<std::uint8_t>(lines[0][7]), 252) << "numero sign";
        EXPECT_EQ(lines[0][8], static_cast<char>('1' + q));

        // Blank lines stand only right after the question line and at the very end.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const bool framing = facts().blankLinesAround && (i == 1 || i + 1 == lines.size());
            EXPECT_EQ(lines[i].empty(), framing) << "line " << i + 1;
        }

        // Five options numbered 1 to 5 in order, each line that starts with a digit.
        std::string optionNumbers;
        for (const auto line : lines)
            if (line.size() >= 3 && line[0] >= '0' && line[0] <= '9') {
                EXPECT_EQ(line.substr(1, 2), ". ") << line;
                optionNumbers += line[0];
            }
        EXPECT_EQ(optionNumbers, "12345");
    }
}

TEST_P(BankTest, LinesFitTheScreenAndHoldNoControlCharacter)
{
    std::size_t longest = 0;
    for (const Place p : AllPlaces(bank())) {
        SCOPED_TRACE(Where(p));
        const auto line = LineAt(bank(), p);
        longest = std::max(longest, line.size());
        EXPECT_LE(line.size(), 79u);
        for (const char c : line) EXPECT_GE(static_cast<std::uint8_t>(c), 32) << "control character";
        if (line.empty()) continue;
        EXPECT_NE(line.back(), ' ');
        if (IsContinuation(facts(), p)) {
            ASSERT_GT(line.size(), 3u);
            EXPECT_EQ(line.substr(0, 3), "   ");
            EXPECT_NE(line[3], ' ');
            const auto option = LineAt(bank(), {p.question, p.line - 1});
            EXPECT_TRUE(option.size() > 3 && option[0] >= '1' && option[0] <= '5' && option[1] == '.')
                << "a second line follows the first line of an option";
        } else {
            EXPECT_NE(line.front(), ' ');
        }
    }
    EXPECT_EQ(longest, facts().longest);
    for (const auto& [place, length] : facts().lengths) EXPECT_EQ(LineAt(bank(), place).size(), length) << Where(place);
}

TEST_P(BankTest, SingledOutCharactersStandWhereTheyBelong)
{
    for (const auto& [place, column, bytes] : facts().marks) {
        const auto line = LineAt(bank(), place);
        ASSERT_GE(line.size(), bytes.size()) << Where(place);
        const std::size_t at = column == kAtEnd ? line.size() - bytes.size() : column;
        EXPECT_EQ(line.substr(at, bytes.size()), bytes) << Where(place) << ", column " << at;
    }
    for (const Place p : AllPlaces(bank()))
        for (const std::uint8_t byte : kCountedBytes) {
            int expected = 0;
            for (const auto& c : facts().counts)
                if (c.byte == byte && c.place.question == p.question && c.place.line == p.line) expected = c.times;
            const auto line = LineAt(bank(), p);
            EXPECT_EQ(std::count(line.begin(), line.end(), static_cast<char>(byte)), expected)
                << Where(p) << ", byte " << int{byte};
        }
}

enum class Script { kNone, kLatin, kCyrillic };

Script ScriptOf(char c)
{
    const auto b = static_cast<std::uint8_t>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return Script::kLatin;
    if ((b >= 128 && b <= 175) || (b >= 224 && b <= 247)) return Script::kCyrillic;
    return Script::kNone;
}

bool IsWordCharacter(char c) { return ScriptOf(c) != Script::kNone || (c >= '0' && c <= '9'); }

// Latin and Cyrillic capitals look alike, so a slip shows only in the bytes: a word
// mixes the two only where a bank means it to, and a one-letter Latin word is a drive
// letter ("c:"), a switch ("/s", "\l", "/-v") or one of the bank's own identifiers, never
// a Russian preposition or conjunction written with a Latin look-alike.
TEST_P(BankTest, LettersAreLatinOrCyrillicAsTheWordsNeed)
{
    for (const Place p : AllPlaces(bank())) {
        SCOPED_TRACE(Where(p));
        const auto line = LineAt(bank(), p);
        int mixedWords = 0;
        for (std::size_t begin = 0; begin < line.size();) {
            if (!IsWordCharacter(line[begin])) {
                ++begin;
                continue;
            }
            std::size_t end = begin;
            bool latin = false, cyrillic = false;
            for (; end < line.size() && IsWordCharacter(line[end]); ++end) {
                latin |= ScriptOf(line[end]) == Script::kLatin;
                cyrillic |= ScriptOf(line[end]) == Script::kCyrillic;
            }
            if (latin && cyrillic) ++mixedWords;
            if (latin && end - begin == 1) {
                const char letter = line[begin];
                const bool drive = end < line.size() && line[end] == ':';
                const char before = begin > 0 ? line[begin - 1] : ' ';
                const bool option = before == '/' || before == '\\' || before == '-';
                const bool identifier = facts().latinLetterWords.find(letter) != std::string_view::npos;
                EXPECT_TRUE(drive || option || identifier)
                    << "Latin one-letter word '" << letter << "' at column " << begin;
            }
            begin = end;
        }
        const bool mixedHere = std::any_of(facts().mixedScript.begin(), facts().mixedScript.end(),
                                           [&](Place m) { return m.question == p.question && m.line == p.line; });
        EXPECT_EQ(mixedWords, mixedHere ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllBanks, BankTest, testing::Range<std::size_t>(0, 10),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return "Test" + std::to_string(Facts()[info.param].number);
                         });

TEST(Banks, TableHoldsEachBankOnceInOrder)
{
    ASSERT_EQ(Facts().size(), 10u);
    const std::array<const TestBank*, 10> all = {&kTest1, &kTest2, &kTest3, &kTest4, &kTest5,
                                                 &kTest6, &kTest7, &kTest8, &kTest9, &kTest10};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(Facts()[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(Facts()[i].bank, all[i]);
    }
}

}  // namespace
}  // namespace kvizor::banks
