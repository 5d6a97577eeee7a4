#pragma once
// CAsfObjectOrdinals: numbers the media objects of each stream 0, 1, 2, ...
// in file order, so that every media object of a file has an identity
// (stream number, ordinal) that does not repeat, although the stored media
// object number is often one byte and wraps at 256.
//
// The rule, applied payload by payload in file order (packet by packet,
// payloads in the order a packet stores them):
//  - Streams are counted independently, by stream number (0..127); the
//    first media object of a stream has ordinal 0.
//  - A payload that is not compressed starts a new media object (the next
//    ordinal) when it is the stream's first payload, when the stream's
//    previous payload was compressed, when its media object number differs
//    from that of the stream's previous payload, or when its offset into
//    media object is 0. Otherwise it continues the media object of the
//    stream's previous payload and gets the same ordinal.
//  - Each sub-payload of a compressed payload (replicated data length 1) is
//    a media object of its own, with its own ordinal, in storage order.
//  - A payload that continues a media object must start at or after the end
//    of the previous payload of that object (offset >= previous offset +
//    previous length); a file where it does not is refused, so no byte
//    position of a media object is ever presented twice.
// The rule depends only on packet structure, which a rewrite never
// changes, so protecting and decrypting see the same ordinals.

#include <cstdint>

class CAsfObjectOrdinals {
public:
    // The ordinal of a payload that is not compressed. Returns false when
    // the payload continues a media object but starts before the end of its
    // previous payload; previousEnd then holds that end.
    bool Assign(std::uint8_t stream, std::uint32_t objectNumber, std::uint32_t offset,
                std::uint32_t length, std::uint64_t& ordinal, std::uint64_t& previousEnd) {
        CStreamState& state = m_streams[stream & 0x7F];
        if (!state.m_open || objectNumber != state.m_objectNumber || offset == 0) {
            state.m_open = true;
            state.m_objectNumber = objectNumber;
            state.m_current = state.m_next++;
        } else if (offset < state.m_expectedOffset) {
            ordinal = state.m_current;
            previousEnd = state.m_expectedOffset;
            return false;
        }
        state.m_expectedOffset = std::uint64_t{offset} + length;
        ordinal = state.m_current;
        return true;
    }

    // The ordinal of one sub-payload of a compressed payload.
    std::uint64_t AssignWhole(std::uint8_t stream) {
        CStreamState& state = m_streams[stream & 0x7F];
        state.m_open = false;
        return state.m_next++;
    }

    // How many media objects of the stream have been numbered so far.
    std::uint64_t Count(std::uint8_t stream) const { return m_streams[stream & 0x7F].m_next; }

private:
    struct CStreamState {
        std::uint64_t m_next = 0;
        std::uint64_t m_current = 0;
        std::uint64_t m_expectedOffset = 0;
        std::uint32_t m_objectNumber = 0;
        bool m_open = false;
    };
    CStreamState m_streams[128];
};
