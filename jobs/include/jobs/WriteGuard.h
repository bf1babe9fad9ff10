// What stands before a write into the register: a file that can be the
// memory, and the memory before the write kept where it can be written back.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "images/FiscalStart.h"
#include "jobs/Journal.h"
#include "jobs/Transfers.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kelvor {

// A file that cannot be a memory: empty or shorter than one block. Throws
// Failure naming the file and its size.
void CheckWriteFile(const ByteBuffer& image, const std::string& file);

// The file against the memory just read from the register: a file larger
// than the memory throws Failure naming the file's size, the memory and its
// size. Answers whether the two are of one size.
bool CheckWriteSize(
    std::size_t fileSize, std::size_t memorySize, MemoryObject object, const std::string& file);

// The size of the memory as last seen whole: the newest copy in the journal
// of that memory read whole (read, read back, before a write; for the fiscal
// memory also an image built for it), never a cancelled or failed one.
// Nothing when the journal holds none.
std::optional<std::size_t> KnownMemorySize(const Journal& journal, MemoryObject object);

// "Размер файла (N байт) не равен размеру памяти настроек (M байт)".
std::string OtherSizeText(std::size_t fileSize, std::size_t memorySize, MemoryObject object);

// A memory's usual size in the register: the fiscal memory 65536 bytes, the
// settings memory 4096, the clock one block.
std::size_t UsualMemorySize(MemoryObject object);

// What a file of another size than the memory it goes into reads as, judged
// by its size against the other two memories' (each as last seen whole in
// the journal, else its usual size): "файл похож на дамп памяти настроек
// (4096 байт)"; a size that is no memory's: "файл не похож на дамп ни одной
// памяти ККМ". Nothing for a file of the memory's own size.
std::string FileKindText(
    std::size_t fileSize, std::size_t memorySize, MemoryObject object, const Journal* journal);

// Where the memory before a write is kept: the journal's entry, or why none
// could be kept (no journal, a journal that cannot be written, the read that
// failed). A write goes ahead only with a path, or when the engineer says to
// write without a copy.
struct KeptCopy {
    std::string path;
    std::string problem;
};

// Reads the memory about to be written, so that the write can be undone, and
// keeps it durably in the journal as the memory before the write (marked
// cancelled when the read was cancelled); kept tells where, or why not.
// Raises what the read raises.
TransferResult ReadBeforeWrite(const JobContext& jobs, const Line& line, MemoryObject object,
    ByteBuffer& before, KeptCopy* kept = nullptr);

// As ReadBeforeWrite, with one copy per state of the memory: a memory read
// whole that equals the newest "до записи" copy of that memory adds no other
// copy, that one stands for it. kept tells the copy's path, or why none could
// be kept (no journal, a journal that cannot be written, the read that failed).
TransferResult ReadBeforeWriteOnce(
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& before, KeptCopy& kept);

// What the fiscal memory holds before an image goes in: its first blocks
// read (kFiscalStartBlocks, then the read stops as a cancel does; nothing is
// journaled) and checked against the image (CheckOverwrite). Cancelled when
// the engineer cancelled that read; raises what the read raises.
struct FiscalProbe {
    TransferResult result = TransferResult::Completed;
    OverwriteCheck check;
};
FiscalProbe ProbeBeforeImage(const JobContext& jobs, const Line& line, const ByteBuffer& image);

// Why the image is not written unasked, in the engineer's language, lines
// joined by "\n"; "" when the memory is free. For the conversion's write
// (conversion set) an uncleared memory sends the engineer back to step 5:
// "Фискальная память не очищена: выполните шаг 5"; a memory of another
// register is "В ККМ фискальная память другой ККМ: заводской номер ...".
std::string OverwriteText(const OverwriteCheck& check, bool conversion);

} // namespace kelvor
