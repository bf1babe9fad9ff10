// The noun after a number in its Russian form.
#include "core/MemoryObject.h"
#include "core/RussianWords.h"

#include <gtest/gtest.h>

#include <utility>

using namespace kelvor;

TEST(RussianWords, FormsAfterNumbers)
{
    // The last two digits decide: 11 to 14 take the third form, otherwise a last digit of 1 takes
    // the first and 2 to 4 the second. So 112 gives "байт", but 22 gives "байта".
    const std::pair<std::size_t, const char*> cases[]
        = { { 0, "0 байт" }, { 1, "1 байт" }, { 2, "2 байта" }, { 4, "4 байта" }, { 5, "5 байт" },
              { 11, "11 байт" }, { 12, "12 байт" }, { 14, "14 байт" }, { 21, "21 байт" }, { 22, "22 байта" },
              { 32, "32 байта" }, { 111, "111 байт" }, { 112, "112 байт" }, { 2076, "2076 байт" },
              { 65536, "65536 байт" }, { 65534, "65534 байта" }, { 101, "101 байт" }, { 1001, "1001 байт" } };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(BytesText(count), text) << count;
    // "байт" is both the first and the third form, so only a noun with three different forms can
    // tell 1 from 13.
    EXPECT_EQ(RussianPlural(1, "блок", "блока", "блоков"), "блок");
    EXPECT_EQ(RussianPlural(3, "блок", "блока", "блоков"), "блока");
    EXPECT_EQ(RussianPlural(13, "блок", "блока", "блоков"), "блоков");
    EXPECT_EQ(RussianPlural(2048, "блок", "блока", "блоков"), "блоков");
}

// Each memory's words come from one row: the extension leads back to the
// memory, and the dialogs' filter is built from the same row.
TEST(RussianWords, EachMemoryHasOneRowOfWords)
{
    struct Case {
        MemoryObject object;
        const char* extension;
        const char* accusative;
        const char* filter;
    } cases[] = {
        { FiscalMemory, "fp", "фискальную память", "Дамп фискальной памяти (*.fp)|*.fp|Все файлы (*)|*" },
        { SettingsMemory, "fl", "память настроек", "Дамп памяти настроек (*.fl)|*.fl|Все файлы (*)|*" },
        { Clock, "clk", "память часов", "Дамп часов (*.clk)|*.clk|Все файлы (*)|*" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(MemoryOfExtension(c.extension), c.object);
        EXPECT_STREQ(WordsOf(c.object).extension, c.extension);
        EXPECT_STREQ(WordsOf(c.object).accusative, c.accusative);
        EXPECT_EQ(DumpFilter(c.object), c.filter);
    }
    EXPECT_EQ(DumpFilter(SettingsMemory, true), "Образ фискальной памяти (*.fp)|*.fp|Все файлы (*)|*");
    EXPECT_EQ(MemoryOfExtension("FP"), std::nullopt);
    EXPECT_EQ(MemoryOfExtension(""), std::nullopt);
}
