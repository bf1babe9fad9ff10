// The reference oracle: the text-based old-dump reader and image builder as
// they were before the typed records (the converter parsed back the texts the
// reader wrote). Only the tests use it, to compare the record-based code with.
#pragma once

#include <images/LocaleFormats.h>

#include <core/ByteBuffer.h>

#include <string>
#include <vector>

namespace kelvor::reference {

bool ReferenceParseDump(const ByteBuffer& dump, const LocaleFormats& formats, std::string& serialNumber,
    std::vector<std::string>& fiscalizationList, std::vector<std::string>& shiftTotalList);

void ReferenceConvertDump(const ByteBuffer& dump, ByteBuffer& image, const LocaleFormats& formats);

} // namespace kelvor::reference
