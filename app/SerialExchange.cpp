/*
 * Adapts the Exchange interface to the free transfer functions. Each call reads the COM mapping
 * afresh, joins it with the progress factory in a LinkContext and passes the other arguments
 * through. The factory is held by reference and must outlive the object.
 */
#include "Exchange.h"

#include "Protocol.h"
#include "StoredSettings.h"

namespace kelvor {

namespace {

    class SerialExchangeImpl final : public Exchange {
    public:
        explicit SerialExchangeImpl(ProgressFactory& progress)
            : progress_(progress)
        {
        }

        void ReadDump(int port, int baudCode, MemoryObject object, ByteBuffer& buffer) override
        {
            const ComMap ports = StoredPortMap();
            // The qualified name reaches the free function; a bare ReadDump would find this member
            // instead.
            kelvor::ReadDump(LinkContext { ports, progress_ }, port, baudCode, object, buffer);
        }
        void WriteDump(int port, int baudCode, MemoryObject object, ByteBuffer& buffer) override
        {
            const ComMap ports = StoredPortMap();
            kelvor::WriteDump(LinkContext { ports, progress_ }, port, baudCode, object, buffer);
        }

    private:
        ProgressFactory& progress_;
    };

} // namespace

std::unique_ptr<Exchange> SerialExchange(ProgressFactory& progress)
{
    return std::make_unique<SerialExchangeImpl>(progress);
}

} // namespace kelvor
