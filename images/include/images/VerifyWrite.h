// The byte-for-byte comparison after a write and its read-back.
#pragma once

#include <core/ByteBuffer.h>
#include <core/MemoryObject.h>

namespace kelvor {

// Compares the image with the read-back from their starts, over exactly the
// image's size (bytes read back beyond it are ignored; positions are neither
// used nor moved). Throws "Верификация не пройдена! (<position>)" with the
// 1-based position of the first difference. For the clock the first byte
// (the running seconds) passes whatever it holds. A position the read-back
// does not reach counts as a difference, the clock's first byte included.
void VerifyWrite(const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object);

} // namespace kelvor
