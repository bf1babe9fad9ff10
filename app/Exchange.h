// The main window's way to the register: reading and writing a whole memory.
// The real one runs the transfer protocol over the serial link, with the COM
// mapping of the stored settings and the progress window.
#pragma once

#include "ByteBuffer.h"
#include "MemoryObject.h"

#include <memory>

namespace kelvor {

class ProgressFactory;

class Exchange {
public:
    virtual ~Exchange() = default;
    virtual void ReadDump(int port, int baudCode, MemoryObject object, ByteBuffer& buffer) = 0;
    virtual void WriteDump(int port, int baudCode, MemoryObject object, ByteBuffer& buffer) = 0;
};

// Over the serial link; the COM mapping is read from the stored settings at
// every transfer.
std::unique_ptr<Exchange> SerialExchange(ProgressFactory& progress);

} // namespace kelvor
