// The main window's pages: one row each, with its caption, its instruction,
// the controls it shows and what Next does there before the page moves.
#pragma once

#include <QString>

namespace kelvor::pages {

// The pages by their numbers: the conversion's 0-8, and the dump jobs' read
// (10) and write (11).
enum class Page : unsigned char {
    Start = 0, // the job chosen
    Reports = 1, // reports taken, the shift closed
    Connect = 2, // the reading processor in, the cable on
    ReadOld = 3, // the old fiscal memory read, or loaded from a file
    Convert = 4, // converted into the image
    Clear = 5, // the memory cleared by the initialising processor
    WriteImage = 6, // the image written and verified
    Firmware = 7, // the new firmware in
    Done = 8,
    ReadDump = 10, // a memory into a file
    WriteDump = 11, // a file into a memory
};

// The jobs of page 0, in the order of their choice.
enum class Job : int { Conversion = 0, ReadDump = 1, WriteDump = 2 };

// What Next does on a page before it moves on.
enum class PageAction {
    None,
    ReadOld, // page 3
    Convert, // page 4: convert and offer to save the image
    RememberCleared, // page 5: the marker of the unfinished conversion
    WriteImage, // page 6
    ReadDump, // page 10
    WriteDump, // page 11
};

// The controls a page shows besides Next and Exit.
enum PageControl : unsigned {
    NoBack = 1u << 0, // no "<< Назад"
    BackUnlessImageAlone = 1u << 1, // "<< Назад" unless the image was resumed alone
    JobChoice = 1u << 2,
    SourceChoice = 1u << 3, // page 3: from the register or a file
    Info = 1u << 4,
    ActWhenReady = 1u << 5, // "Акт" after a verified write of the image converted here
    FileChoice = 1u << 6, // the memory, the file and its button; Next only with a file
};

struct PageRow {
    Page page;
    QString caption;
    // The instruction as stored, line breaks as LF CR pairs.
    QString text;
    unsigned controls;
    PageAction action;
    // The file's label on the pages that name one.
    QString fileLabel = {};
};

// The row of a page; the empty row of page 9 (none) for any other number.
const PageRow& PageOf(int number);
// The page after Next (the job chosen on page 0), and after Back.
Page NextPage(Page page, Job job);
Page PreviousPage(Page page);
// The last page of the conversion.
constexpr Page kLastConversionPage = Page::Done;

} // namespace kelvor::pages
