// A job session: the memories a run of Kelvor holds and every step taken on
// them, for the main window and kelvor-cli alike. It holds the memory read or
// loaded (DumpBuffer), the image converted from it or the file to be written
// (ImageBuffer) and the memory read back after a write (ReadBackBuffer); what
// was found in the memory read, the losses of the conversion, the write's
// verification, the act's facts and the copy that "undo" writes back, with
// the memory that copy was taken from. Its questions go through JobQuestions;
// its words stay with its callers.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "images/FiscalReport.h"
#include "images/LayoutCheck.h"
#include "images/LocaleFormats.h"
#include "images/LossReport.h"
#include "images/OldDump.h"
#include "jobs/Journal.h"
#include "jobs/JournalKeeper.h"
#include "jobs/Transfers.h"
#include "jobs/WriteGuard.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// What a write is about to do, told before its first block.
struct WritePlan {
    // Page 6's converted image, a file (or a journal copy) into a memory, or
    // the copy taken before the last write written back.
    enum class What { Image, File, Undo };
    What what = What::File;
    MemoryObject object = FiscalMemory;
    std::string file; // "" for the converted image
    std::size_t size = 0; // bytes to be written
    Line line;
    // The memory as read before the write, when it was read.
    bool memoryRead = false;
    std::size_t memorySize = 0;
    // The file and the memory are of one size (always so when not read);
    // when not, what the file reads as (FileKindText).
    bool sameSize = true;
    std::string fileKind;
    // The copy kept before the write, or why none could be kept; readFailed
    // when that is because the read itself failed (kept.problem its text).
    KeptCopy kept;
    bool readFailed = false;
    // The journal's entry that the file is, when it is one.
    std::optional<JournalEntry> source;
    // What the fiscal memory holds against what goes in (CheckOverwrite):
    // page 6 reads the memory's first blocks for it, a file's write the
    // copy read before it; not Free: a new image over a fiscal memory not
    // cleared, or a fiscal memory over another register's, asked loudly.
    OverwriteCheck overwrite;
};

// The one way a session asks before it writes. The window answers with its
// prompts, kelvor-cli with its flags (--force).
class JobQuestions {
public:
    virtual ~JobQuestions() = default;
    // Write? The plan says whether the write would go without a copy
    // (kept.problem) and despite a size (!sameSize); one answer covers all.
    // False declines the write; a Failure thrown refuses it.
    virtual bool MayWrite(const WritePlan& plan) = 0;
    // True once the engineer asked the job to stop (kelvor-cli's Ctrl+C): a
    // read before the write that failed then passes its failure on.
    virtual bool StopAsked() { return false; }
};

// How a write ended when it raised nothing.
struct WriteResult {
    enum class Outcome {
        ReadCancelled, // the read before the write was cancelled; nothing written
        Declined, // the question was answered no; nothing written
        WriteCancelled, // the write was cancelled part way
        ReadBackCancelled, // written, its read-back cancelled: not verified
        Verified, // written, read back and compared
    };
    Outcome outcome = Outcome::Declined;
    std::size_t received = 0; // ReadCancelled: the bytes read before the cancel
    std::size_t memorySize = 0; // the memory read before the write
};

// The act of a conversion found in the journal: the image, the old memory it
// was converted from and, when there is one, the read-back that held the
// image's bytes.
struct ActSources {
    ByteBuffer image;
    JournalEntry old;
    ByteBuffer oldDump;
    OldMemory oldMemory;
    std::optional<JournalEntry> readBack;
};

// The image entry's old memory: the newest fiscal memory read or loaded
// before it that converts to exactly its bytes, and the newest read-back after
// it holding the same bytes. Throws Failure when the entry is no image or the
// journal holds no such old memory.
ActSources FindActSources(const Journal& journal, const JournalEntry& imageEntry);

class JobSession {
public:
    explicit JobSession(Exchange& exchange);
    ~JobSession();

    // Keeps a copy of every memory read and image built in the folder (none
    // until called); onProblem hears, once per run, why a copy was not kept.
    void UseJournal(const std::string& folder, std::function<void(const std::string&)> onProblem);
    // The same with a keeper made elsewhere (kelvor-cli's, which warns on
    // standard error); folder names the journal's folder, "" when unknown.
    void UseJournal(std::unique_ptr<JournalKeeper> keeper, const std::string& folder);
    JournalKeeper* Keeper() const { return journal_.get(); }
    const std::string& JournalFolder() const { return journalFolder_; }

    // The three memories; none once Release emptied them.
    ByteBuffer* DumpBuffer() const { return dumpBuffer_.get(); }
    ByteBuffer* ImageBuffer() const { return imageBuffer_.get(); }
    ByteBuffer* ReadBackBuffer() const { return readBackBuffer_.get(); }
    void Release();

    // How DumpBuffer's read from the register was proven (reads: 0 when it
    // was loaded from a file).
    const ReadProof& DumpProof() const { return dumpProof_; }
    // DumpBuffer as read once when it was filled.
    const LayoutCheck& DumpCheck() const { return dumpCheck_; }
    // ImageBuffer holds the image converted from DumpBuffer (or resumed from
    // the journal), with what the conversion could not hold exactly.
    bool Converted() const { return converted_; }
    const std::vector<LossEntry>& Losses() const { return losses_; }
    // The image's journal entry and the factory number of its memory.
    const std::string& ImageEntry() const { return imageEntry_; }
    const std::string& FactoryNumber() const { return factoryNumber_; }
    // The journal's copy of what DumpBuffer holds ("" when it has none): a
    // failed save of it names where it is still kept.
    const std::string& DumpEntry() const { return dumpEntry_; }
    // The file the old memory was loaded from ("" when read).
    const std::string& LoadedFrom() const { return loadedFrom_; }
    // Where the old memory came from, for the viewer's report and the act.
    const QString& DumpSource() const { return dumpSource_; }
    // What the copy of the old memory rests on, a line each: the reads that
    // agreed (or the file it was loaded from, with its SHA-256), its journal
    // entry, the file it was saved to on page 3 (OldMemorySavedTo) and the
    // records whose checksum is wrong. Empty when there is no old memory.
    std::vector<std::string> CopyBasis() const;
    // The resumed image has no old memory beside it.
    bool ImageAlone() const;
    // The files that hold the old memory of this run: those it was loaded
    // from (LoadOldMemory) and saved to (OldMemorySavedTo) on page 3, kept
    // when page 3 starts again. Replacing one of them is asked loudly.
    const std::vector<std::string>& OldMemoryFiles() const { return oldMemoryFiles_; }
    void OldMemorySavedTo(const std::string& path)
    {
        oldMemoryFiles_.push_back(path);
        savedTo_ = path;
    }

    // The journal's copy taken before the last write, and how far it came.
    const std::string& BeforeEntry() const { return beforeEntry_; }
    const WriteReport& LastWrite() const { return writeReport_; }
    // The copy "undo" writes back and the memory it was taken from; empty
    // when no write reached the register. It is the memory as it was before
    // the first write that may have changed it, offered from that write's
    // first block until the memory is written back and verified: a write
    // over a memory that an earlier write left unverified keeps that earlier
    // copy (the memory between the two was no state the engineer chose), and
    // a declined or refused attempt changes nothing about it.
    const std::string& UndoEntry() const { return undoEntry_; }
    MemoryObject UndoObject() const { return undoObject_; }
    // The undo's memory may hold part of a write: the last write into it was
    // not verified; UndoSent of UndoSize bytes reached it.
    bool UndoUnverified() const { return undoUnverified_; }
    std::size_t UndoSent() const { return undoSent_; }
    std::size_t UndoSize() const { return undoSize_; }

    // Reads a memory into DumpBuffer (DumpCheck read with it). A cancelled
    // read leaves nothing but the journal's copy marked cancelled; received
    // tells how many bytes came before the cancel.
    // Proven by a second read unless once (DumpProof tells how).
    TransferResult Read(
        const Line& line, MemoryObject object, std::size_t* received = nullptr, bool once = false);
    // Page 3 starts again: no old memory, no conversion, no act.
    void ForgetOldMemory();
    // Page 3: the old fiscal memory from the register, with its source (the
    // port, the rate and the time the read ended).
    TransferResult ReadOldMemory(const Line& line, std::size_t* received = nullptr);
    // Page 3: the old fiscal memory from a file, kept in the journal first;
    // a new-layout image is refused. True when the journal took a copy.
    bool LoadOldMemory(const std::string& path, const QString& shownPath);
    // Converts DumpBuffer into ImageBuffer.
    void Convert(const LocaleFormats& formats);
    // The fiscal memory is empty from here until the image is verified: a
    // marker beside the journal lets the next start go on. Throws when the
    // marker cannot be kept.
    void RememberClearedMemory(const std::string& time);
    // Goes on with an unfinished conversion: its image, no old memory.
    void ResumeConversion(ByteBuffer image, const std::string& entry, const std::string& factoryNumber);

    // Page 6: the converted image into the fiscal memory, read back and
    // compared; a verified write forgets the unfinished conversion. The
    // memory's first blocks are read before the question (ProbeBeforeImage):
    // when it still holds a fiscal memory, or another register's, the plan
    // says so, and a yes reads the whole memory and keeps it in the journal
    // before the first block (asking again when no copy can be kept).
    WriteResult WriteImage(const Line& line, JobQuestions& questions);
    // How much of the converted image a write that was not verified sent
    // into the cleared fiscal memory (the most of them): 0, the memory is
    // still cleared or the image verified; more, it is partly written.
    std::size_t ImageSent() const { return imageSent_; }
    // A file into a memory: the file checked, the memory read and kept first
    // (once per state of the memory when oncePerState), the question, the
    // write and its verification; the outcome is kept beside the copy, and
    // from the first block on the copy is what UndoEntry writes back.
    struct FileWrite {
        std::string file;
        MemoryObject object = FiscalMemory;
        Line line;
        bool oncePerState = true;
    };
    WriteResult WriteFile(const FileWrite& request, JobQuestions& questions);
    // Writes UndoEntry back into UndoObject, through the same sequence.
    WriteResult Undo(const Line& line, JobQuestions& questions);
    // How far the last write came before it ended or failed: the file
    // loaded and checked, the memory read before it, the question, the
    // write itself (from its first block).
    enum class WriteStep { File, Memory, Question, Write };
    WriteStep LastWriteStep() const { return writeStep_; }
    // True when the last write sent a block before it failed or stopped.
    bool WriteStarted() const { return writeStep_ == WriteStep::Write; }

    // The act of the conversion done here: after a verified write of the
    // image converted here.
    bool ActReady() const;
    // The act's facts: the time, port and rate of the verified write, the old
    // memory's source and the journal's entries (the verdict is the caller's).
    ActRequest Act() const;
    ActSources ActSourcesOf(const JournalEntry& imageEntry) const;

private:
    WriteResult WriteImageSteps(const Line& line, JobQuestions& questions);
    WriteResult WriteSequence(const FileWrite& request, WritePlan::What what, JobQuestions& questions);
    WritePlan PlanWrite(const FileWrite& request, WritePlan::What what, JobQuestions& questions,
        ByteBuffer& before, TransferResult& read);

    Exchange& exchange_;
    std::unique_ptr<JournalKeeper> journal_;
    std::string journalFolder_;
    std::unique_ptr<ByteBuffer> dumpBuffer_;
    std::unique_ptr<ByteBuffer> imageBuffer_;
    std::unique_ptr<ByteBuffer> readBackBuffer_;
    LayoutCheck dumpCheck_;
    ReadProof dumpProof_;
    bool converted_ = false;
    std::vector<LossEntry> losses_;
    std::string imageEntry_;
    std::string factoryNumber_;
    std::string loadedFrom_;
    std::vector<std::string> oldMemoryFiles_;
    std::string savedTo_; // where the old memory was saved on page 3, "" when not
    QString dumpSource_;
    std::string dumpEntry_;
    std::string beforeEntry_;
    WriteReport writeReport_ {};
    WriteStep writeStep_ = WriteStep::File;
    std::size_t imageSent_ = 0;
    std::string undoEntry_;
    MemoryObject undoObject_ = SettingsMemory;
    bool undoUnverified_ = false;
    std::size_t undoSent_ = 0;
    std::size_t undoSize_ = 0;
    bool verified_ = false;
    QString writePort_;
    int writeBaud_ = 0;
    QDateTime writtenAt_;
};

} // namespace kelvor
