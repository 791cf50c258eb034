// The queue message splitter: messages and what waits put back together give the queue.
#include "FuzzCheck.h"
#include "events/LogDrain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteString original(reinterpret_cast<const char*>(data), size);
    ByteString queue = original;
    ByteString rebuilt;
    while (const auto message = TakeMessage(queue)) {
        FUZZ_CHECK(message->find('|') == std::string::npos);
        rebuilt += *message + '|';
    }
    FUZZ_CHECK(queue.find('|') == ByteString::npos);
    FUZZ_CHECK(rebuilt + queue == original);
    return 0;
}
