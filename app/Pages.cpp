#include "app/Pages.h"

#include <array>

namespace kelvor::pages {

namespace {

    QString Step(int number)
    {
        return QStringLiteral("Шаг ") + QString::number(number);
    }

    const std::array<PageRow, 11>& Rows()
    {
        static const std::array<PageRow, 11> rows { {
            { Page::Start, QStringLiteral("Мастер"), QString(), NoBack | JobChoice, PageAction::None },
            { Page::Reports, Step(1),
                QStringLiteral("Перед началом работы снимите все необходимые отчеты\n\rи закройте смену!\n\r"
                               "Перейдите к следующему шагу."),
                0, PageAction::None },
            { Page::Connect, Step(2),
                QStringLiteral(
                    "Вставтьте в ККМ процессор чтения-записи.\n\rПодключите к первому порту ККМ "
                    "интерфейсный\n\rкабель для связи с ПК.\n\rВключите ККМ.\n\rВыберите клавишами "
                    "\"+\" и \"-\" скорость обмена.\n\rПерейдите к следующему шагу."),
                0, PageAction::None },
            { Page::ReadOld, Step(3),
                QStringLiteral("Укажите в настройках программы:\n\rпорт ПК, к которому подсоединена ККМ, и "
                               "скорость обмена.\n\rВыберите скорость, равную выбранной в ККМ.\n\rПо нажатию "
                               "кнопки \"Далее\"\n\rначнется чтение фискальной памяти."),
                SourceChoice, PageAction::ReadOld },
            { Page::Convert, Step(4),
                QStringLiteral("Информация из фискальной памяти считана.\n\rПо нажатию \"Далее\" произойдет "
                               "конвертация данных.\n\rЕсли хотите просмотреть данные нажмите \"Инфо\"."),
                Info, PageAction::Convert },
            // Resumed from the journal (the image alone, no old dump), page 4
            // would have nothing to show or convert: page 5 is as far back as
            // the image goes.
            { Page::Clear, Step(5),
                QStringLiteral(
                    "Выключите ККМ, вставьте инициализационный процессор.\n\r\n\rВключите ККМ, "
                    "дождитесь очищения фискальной памяти.\n\r\n\rВыключите ККМ, вставьте процессор "
                    "чтения-записи.\n\r\n\rВключите ККМ, выберите скорость обмена.\n\r\n\rПерейдите к "
                    "следующему шагу."),
                BackUnlessImageAlone, PageAction::RememberCleared },
            { Page::WriteImage, Step(6),
                QStringLiteral(
                    "На этом шаге сконвертированные данные будут записаны\n\rв фискальную память.\n\r"
                    "После записи проводится чтение и верификация данных.\n\rЭто может занять "
                    "несколько минут."),
                0, PageAction::WriteImage },
            { Page::Firmware, Step(7),
                QStringLiteral(
                    "Выключите ККМ.\n\rВставьте процессор с новой прошивкой.\n\rПосле включения ККМ "
                    "настройте необходимые параметры."),
                0, PageAction::None },
            { Page::Done, Step(8), QStringLiteral("\n\r\t\tРабота окончена!"), ActWhenReady,
                PageAction::None },
            { Page::ReadDump, QStringLiteral("Чтение"),
                QStringLiteral(
                    "Выберите объект для чтения.\n\rУкажите файл, в который будет сохранен дамп.\n\r"
                    "По нажатию \"Далее >>\" произойдет чтение."),
                FileChoice, PageAction::ReadDump,
                QStringLiteral("Файл, в который будет сохранен дамп памяти ККМ:") },
            { Page::WriteDump, QStringLiteral("Запись"),
                QStringLiteral("Выберите объект для записи.\n\rУкажите файл, из которого будет происходить "
                               "чтение дампа.\n\rПо нажатию \"Далее >>\" произойдет запись.\n\rПосле записи "
                               "произойдет чтение записанного и верификация.\n\rЭто может занять несколько "
                               "минут."),
                FileChoice, PageAction::WriteDump, QStringLiteral("Файл, который будет записан в ККМ:") },
        } };
        return rows;
    }

} // namespace

const PageRow& PageOf(int number)
{
    for (const PageRow& row : Rows())
        if (int(row.page) == number)
            return row;
    static const PageRow none { Page(9), Step(9), QString(), 0, PageAction::None };
    return none;
}

Page NextPage(Page page, Job job)
{
    switch (page) {
    case Page::Start:
        return job == Job::ReadDump ? Page::ReadDump
            : job == Job::WriteDump ? Page::WriteDump
                                    : Page::Reports;
    case kLastConversionPage:
    case Page::ReadDump:
    case Page::WriteDump:
        return Page::Start;
    default:
        return Page(int(page) + 1);
    }
}

Page PreviousPage(Page page)
{
    return page == Page::ReadDump || page == Page::WriteDump || page == Page::Start ? Page::Start
                                                                                    : Page(int(page) - 1);
}

} // namespace kelvor::pages
