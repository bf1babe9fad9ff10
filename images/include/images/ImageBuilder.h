// The converted fiscal memory image of the new layout, 65536 bytes, in packed
// decimal:
//   0      five fiscalization slots of 20 bytes (0xFF: empty)
//   128    serial number field, 6 bytes
//   256    3000 shift slots of 11 bytes (0xFF: empty)
//   65535  the byte 0x55
// Every byte no field fills is 0xFF.
#pragma once

#include "images/NewImageLayout.h"
#include "images/OldDump.h"

#include <core/ByteBuffer.h>
#include <core/Failure.h>

#include <cstdint>
#include <string>

namespace kelvor {

constexpr std::size_t kImageSize = new_image::kSize;

// A conversion stopped by a character pair that is no number: the message is
// "'%s' is not a valid integer value"; Where() names the record, the field
// and the characters ("Фискализация №2, ИНН, знаки 3-4").
class ConversionStopped : public Failure {
public:
    ConversionStopped(const std::string& message, std::string where)
        : Failure(message)
        , where_(std::move(where))
    {
    }
    const std::string& Where() const { return where_; }

private:
    std::string where_;
};

// The image of the old memory's records (ParseDump), every field written at
// its offset of NewImageLayout.h, the 65536 bytes then put at the image's
// position. The image does not depend on the locale: numbers and dates come
// from the decoded fields, never from texts. The factory number and each
// taxpayer number are taken by character pairs, as decimal whole numbers
// (c1c2 of the factory number as hexadecimal): a pair that is no number
// throws ConversionStopped ("'%s' is not a valid integer value") and leaves
// in the image the bytes of the layout before that field.
void ConvertDump(const OldMemory& memory, ByteBuffer& image);

// The packed decimal byte of v: the low eight bits of (v div 10) * 16 + v mod 10,
// div and mod truncating toward zero (100 gives 0xA0, -1 gives 0xFF).
std::uint8_t BcdByte(std::int32_t v);

// A decimal whole number: leading blanks, an optional sign, ASCII digits and
// nothing else, within the signed 32-bit range. Otherwise throws
// "'<text>' is not a valid integer value" (the text given as UTF-8).
std::int32_t TextToInt(const std::string& cp1251Text);

} // namespace kelvor
