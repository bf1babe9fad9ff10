#include "images/VerifyWrite.h"

#include <core/Failure.h>

#include <string>

namespace kelvor {

void VerifyWrite(const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object)
{
    const std::size_t size = image.Size();
    const std::size_t available = readBack.Size();
    const std::uint8_t* a = image.Data();
    const std::uint8_t* b = readBack.Data();
    for (std::size_t i = 0; i < size; ++i) {
        if (i >= available)
            throw Failure(
                FailureKind::Verification, "Верификация не пройдена! (" + std::to_string(i + 1) + ")");
        if (object == Clock && i == 0)
            continue;
        if (a[i] != b[i])
            throw Failure(
                FailureKind::Verification, "Верификация не пройдена! (" + std::to_string(i + 1) + ")");
    }
}

} // namespace kelvor
