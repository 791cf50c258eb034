/*
 * Collects bytes in m_buffer and returns the frames they complete; pos marks how far the buffer is
 * used up, and the rest waits for the next call.
 */
#include "sim/FrameReader.h"

#include "link/FrameLink.h"

std::vector<ByteString> FrameReader::feed(std::string_view bytes) {
    m_buffer.append(bytes);
    std::vector<ByteString> frames;
    std::size_t pos = 0;
    const auto size = static_cast<std::size_t>(kFrameSize);
    for (;;) {
        pos = m_buffer.find(static_cast<char>(kFrameStart), pos);
        if (pos == ByteString::npos) {
            pos = m_buffer.size();
            break;
        }
        if (m_buffer.size() - pos < size)
            break;
        const std::string_view window = std::string_view(m_buffer).substr(pos, size);
        if (XorOf(window.substr(0, size - 1)) == static_cast<std::uint8_t>(window[size - 1])) {
            frames.emplace_back(window);
            pos += size;
        } else {
            ++m_bad;
            // One step, not 14: a stray 0x55 three bytes before a real frame must not swallow it.
            ++pos;
        }
    }
    m_buffer.erase(0, pos);
    return frames;
}
