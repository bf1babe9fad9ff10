// kelvor-cli's help (Help.h): the commands shared by both systems, and the
// layout of the help texts.
#include "Help.h"

#include "core/Version.h"

#include <QtGlobal>

namespace kelvor::cli {

namespace {

    const OptionHelp kPortOption { "-p,--port", "ПОРТ",
        "порт ККМ (см. ПОРТ ниже); без него — порт из настроек Kelvor" };
    const OptionHelp kRateOption { "-b,--rate", "СКОРОСТЬ",
        "скорость обмена, бит/с (см. СКОРОСТЬ ниже); без неё — скорость из настроек Kelvor" };
    const OptionHelp kMemoryOption { "-m,--memory,--object", "fp|fl|clk",
        "память ККМ: fp — фискальная память, fl — память настроек, clk — часы (--object — прежнее имя)" };
    const OptionHelp kPasswordsOption { "--show-passwords", "", "показать пароли (без него они скрыты)" };
    const OptionHelp kJsonOption { "--json", "", "вывести результат одним объектом JSON" };

    std::vector<CommandHelp> MakeCommands()
    {
        std::vector<CommandHelp> commands {
            { "info", "[--layout old|new] [--show-passwords] [--json] ФАЙЛ",
                "заводской номер, фискализации и итоги смен дампа или образа",
                "Показывает заводской номер, результаты фискализации и перерегистраций и итоги смен "
                "дампа старой фискальной памяти или образа нового формата. Формат определяется по "
                "файлу, если --layout его не задаёт. ФАЙЛ - — стандартный ввод.",
                { { "--layout", "old|new",
                      "читать файл как дамп старой памяти (old) или образ нового формата (new)" },
                    kPasswordsOption, kJsonOption },
                1, 1, "ФАЙЛ" },
            { "convert", "[--strict] ДАМП ОБРАЗ", "дамп старой фискальной памяти в образ нового формата",
                "Конвертирует дамп старой фискальной памяти ДАМП (- — стандартный ввод) в образ нового "
                "формата ОБРАЗ, 65536 байт (- — стандартный вывод). Каждое значение, которое новый формат "
                "не может хранить точно, перечисляется в стандартном потоке ошибок.",
                { { "--strict", "", "такое значение — отказ (код 3), ОБРАЗ не записывается" } }, 2, 2,
                "ДАМП и ОБРАЗ" },
            { "read", "[-p ПОРТ] [-b СКОРОСТЬ] -m fp|fl|clk [--once] ФАЙЛ", "чтение памяти ККМ в файл",
                "Читает память ККМ в ФАЙЛ. Папка ФАЙЛА проверяется до чтения; ФАЙЛ заменяется только "
                "после полного чтения (- — стандартный вывод). Прочитанное хранится и в журнале: если "
                "ФАЙЛ записать не удалось, сообщение называет копию в журнале. Без --port и --rate — порт "
                "и скорость из настроек Kelvor; какие взяты, сказано в стандартном потоке ошибок.",
                { kPortOption, kRateOption, kMemoryOption,
                    { "--once", "",
                        "прочитать один раз, без сравнения (иначе память читается дважды и "
                        "сравнивается, до четырёх раз, пока два чтения подряд не совпадут; часы — "
                        "всегда один раз)" } },
                1, 1, "ФАЙЛ" },
            { "write", "[-p ПОРТ] [-b СКОРОСТЬ] -m fp|fl|clk [--force] ФАЙЛ",
                "запись файла в память ККМ с проверкой",
                "Читает память и сохраняет её в журнале (чтобы запись можно было отменить), затем "
                "записывает в неё ФАЙЛ, читает обратно и сравнивает. ФАЙЛ другого размера, чем память, "
                "отвергается, если нет --force; больший — всегда; так же образ нового формата поверх "
                "неочищенной фискальной памяти и фискальная память поверх памяти другой ККМ (другой "
                "заводской номер). Без --port и --rate — порт и скорость из "
                "настроек Kelvor.",
                { kPortOption, kRateOption, kMemoryOption,
                    { "--force", "",
                        "записать и без копии памяти до записи, и файл другого размера, и поверх "
                        "неочищенной или чужой памяти" } },
                1, 1, "ФАЙЛ" },
            { "report",
                "[--show-passwords] [--old ДАМП] ВХОД ВЫХОД.pdf|ВЫХОД.csv  или  --act СТАРЫЙ ОБРАЗ ВЫХОД.pdf",
                "отчёт о фискальной памяти (PDF, CSV) или акт конвертации (PDF)",
                "Отчёт о дампе старой фискальной памяти или образе нового формата ВХОД (- — стандартный "
                "ввод): PDF с заводским номером, SHA-256 байтов, записями и итогами смен, или итоги смен "
                "в CSV. С --old ВХОД — образ, конвертированный из ДАМПА, и отчёт перечисляет потери "
                "конвертации.\n"
                "С --act: акт конвертации дампа СТАРЫЙ в ОБРАЗ (отказ, если ОБРАЗ — не то, во что "
                "конвертируется СТАРЫЙ).",
                { kPasswordsOption, { "--old", "ДАМП", "старый дамп, из которого конвертирован ВХОД" },
                    { "--act", "", "акт конвертации: СТАРЫЙ ОБРАЗ ВЫХОД.pdf" } },
                2, 3, "ВХОД и ВЫХОД" },
        };
        for (CommandHelp& command : SystemCommands())
            commands.push_back(std::move(command));
        return commands;
    }

    // The characters of UTF-8 text (its bytes less the continuation bytes).
    std::size_t Columns(const std::string& text)
    {
        std::size_t n = 0;
        for (const char c : text)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return n;
    }

    std::string OptionNames(const OptionHelp& option)
    {
        std::string names;
        std::string rest = option.names;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            names += (names.empty() ? "" : ", ") + rest.substr(0, comma);
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
        return option.value.empty() ? names : names + " " + option.value;
    }

    std::string OperandsText()
    {
        return Wrapped("  ПОРТ      ", PortHelpText(), 12) + "\n"
            + Wrapped("  СКОРОСТЬ  ", "1200, 2400, 4800, 9600, 14400, 38400, 57600 или 115200", 12) + "\n";
    }

    const char* const kOptionsNote
        = "Параметры ставятся до или после аргументов: --имя ЗНАЧЕНИЕ, --имя=ЗНАЧЕНИЕ или -к ЗНАЧЕНИЕ; "
          "каждый — не больше одного раза (кроме отмеченных «можно повторять»); -- заканчивает "
          "параметры.";

} // namespace

const std::vector<CommandHelp>& Commands()
{
    static const std::vector<CommandHelp> commands = MakeCommands();
    return commands;
}

const CommandHelp* FindCommand(const std::string& name)
{
    for (const CommandHelp& command : Commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

std::string CommandNames()
{
    std::string names;
    for (const CommandHelp& command : Commands())
        names += (names.empty() ? "" : ", ") + command.name;
    return names;
}

std::string Wrapped(const std::string& head, const std::string& text, std::size_t indent, std::size_t width)
{
    std::string out = head;
    std::size_t column = Columns(head);
    bool first = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        if (word.empty())
            continue;
        const std::size_t length = Columns(word);
        if (!first && column + 1 + length > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += length;
        first = false;
    }
    return out;
}

std::string CommandHelpText(const CommandHelp& command)
{
    std::string text
        = Wrapped("Использование: kelvor-cli " + command.name + " ", command.synopsis, 6) + "\n\n";
    std::string rest = command.text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        text += Wrapped("", rest.substr(0, end), 0) + "\n";
        rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    }
    std::vector<OptionHelp> options = command.options;
    options.push_back({ "-h,--help", "", "эта справка" });
    text += "\nПараметры:\n";
    for (const OptionHelp& option : options) {
        const std::string names = "  " + OptionNames(option);
        const std::string line = option.text + (option.repeated ? " (можно повторять)" : "");
        text += Columns(names) < 26 ? Wrapped(names + std::string(26 - Columns(names), ' '), line, 26) + "\n"
                                    : names + "\n" + Wrapped(std::string(26, ' '), line, 26) + "\n";
    }
    text += "\n" + Wrapped("", kOptionsNote, 0) + "\n";
    bool port = false;
    for (const OptionHelp& option : command.options)
        port = port || option.value == "ПОРТ";
    if (port)
        text += "\n" + OperandsText() + "\n" + Wrapped("", StoppingHelpText(), 0) + "\n";
    return text;
}

std::string ProgramHelpText()
{
    std::string text = "kelvor-cli — память ККМ из командной строки: дампы, образы, отчёты, чтение\n"
                       "и запись.\n\n"
                       "Использование: kelvor-cli КОМАНДА [ПАРАМЕТРЫ] АРГУМЕНТЫ\n"
                       "               kelvor-cli help КОМАНДА  или  kelvor-cli КОМАНДА --help\n"
                       "               kelvor-cli -h | --help | -V | --version\n\n"
                       "Команды:\n";
    for (const CommandHelp& command : Commands())
        text += Wrapped("  " + command.name + std::string(10 - command.name.size(), ' '), command.summary, 12)
            + "\n";
    text += "\n" + OperandsText() + "\n" + Wrapped("", kOptionsNote, 0) + "\n\n"
        + Wrapped("", StoppingHelpText(), 0) + "\n\n"
        + Wrapped("",
            "Коды выхода: 0 — готово; 1 — ошибка (сообщение в стандартном потоке ошибок; и когда "
            "не удалось записать стандартный вывод); 2 — неверный вызов; 3 — convert --strict "
            "встретил значение, которое новый формат не может хранить; 130 — прервано (Ctrl+C).",
            0)
        + "\n";
    return text;
}

std::string VersionText()
{
    return std::string("kelvor-cli ") + kVersion + "\nкоммит " + kCommit + "\nQt " + qVersion() + "\n";
}

} // namespace kelvor::cli
