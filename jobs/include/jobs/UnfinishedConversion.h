#pragma once

#include "core/ByteBuffer.h"

#include <optional>
#include <string>

namespace kelvor {

// An unfinished conversion: the fiscal memory was cleared and the image built
// for it is not yet written and verified. Kept in a small file beside the
// journal's folder, so that the next start can offer to go on.
struct UnfinishedConversion {
    std::string image; // the image's journal entry
    std::string factoryNumber;
    std::string time; // when the memory was cleared, "2026-12-16 14:25"
    std::string sha256 = {}; // of the image, 64 lower-case hex digits
    // Found: why the marker cannot be used ("" when it can): the image is no
    // entry of kind image in this journal, not of 65536 bytes, no new-layout
    // image, or not of the factory number and SHA-256 recorded; the marker
    // itself unreadable, no regular file, too long or garbled.
    std::string unusable = {};
};

// The SHA-256 of the bytes, 64 lower-case hex digits (as the report gives it).
std::string Sha256Hex(const ByteBuffer& bytes);

// The marker's file for the journal in folder.
std::string UnfinishedConversionPath(const std::string& journalFolder);
// Writes the marker: private (0600), through a new file of its own replacing
// the marker whole, never through a link. Throws Failure when it cannot.
void KeepUnfinishedConversion(const std::string& journalFolder, const UnfinishedConversion& conversion);
// The marker, when there is one; unusable says why it cannot be offered.
// Read without waiting: only a regular file, opened without blocking, of at
// most 64 KiB. With image set, the image checked is loaded into it.
std::optional<UnfinishedConversion> FindUnfinishedConversion(
    const std::string& journalFolder, ByteBuffer* image = nullptr);
// Deletes the marker; no marker is no failure.
void ForgetUnfinishedConversion(const std::string& journalFolder);

} // namespace kelvor
