// The memories of the register that can be read and written. The value is the
// object byte sent after the start command, and the item of rgObject.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

enum MemoryObject : int {
    FiscalMemory = 0,
    SettingsMemory = 1,
    Clock = 2,
};

// Each memory's words, in one place: its dump files' extension, its name as
// the object choice gives it, the cases Kelvor's sentences need, and the
// file dialogs' filter built from them.
struct MemoryWords {
    MemoryObject object;
    const char* extension; // "fp", "fl", "clk"
    const char* title; // "Фискальная память", "Память настроек", "Часы"
    // The memory named in a sentence, the clock as a memory too: "фискальную
    // память", "память настроек", "память часов"; "фискальной памяти",
    // "памяти настроек", "памяти часов".
    const char* accusative;
    const char* genitive;
    // After "Дамп": "фискальной памяти", "памяти настроек", "часов".
    const char* ofDump;
    // The start of a file name the dialogs suggest.
    const char* fileWord;
};

inline constexpr MemoryWords kMemoryWords[] = {
    { FiscalMemory, "fp", "Фискальная память", "фискальную память", "фискальной памяти", "фискальной памяти",
        "фискальная_память" },
    { SettingsMemory, "fl", "Память настроек", "память настроек", "памяти настроек", "памяти настроек",
        "память_настроек" },
    { Clock, "clk", "Часы", "память часов", "памяти часов", "часов", "часы" },
};

// The words of a memory; an unknown value has the fiscal memory's.
inline const MemoryWords& WordsOf(MemoryObject object)
{
    for (const MemoryWords& words : kMemoryWords)
        if (words.object == object)
            return words;
    return kMemoryWords[0];
}

// The memory whose dump files have the extension ("fp", "fl", "clk").
inline std::optional<MemoryObject> MemoryOfExtension(std::string_view extension)
{
    for (const MemoryWords& words : kMemoryWords)
        if (extension == words.extension)
            return words.object;
    return std::nullopt;
}

// The file dialogs' filter of a memory's dumps, with all files after it:
// "Дамп памяти настроек (*.fl)|*.fl|Все файлы (*)|*"; of the converted image
// "Образ фискальной памяти (*.fp)|*.fp|Все файлы (*)|*".
inline std::string DumpFilter(MemoryObject object, bool image = false)
{
    const MemoryWords& words = WordsOf(image ? FiscalMemory : object);
    const std::string pattern = std::string("*.") + words.extension;
    return (image ? std::string("Образ ") + words.genitive : std::string("Дамп ") + words.ofDump) + " ("
        + pattern + ")|" + pattern + "|Все файлы (*)|*";
}

} // namespace kelvor
