#pragma once
// Little-endian field access for ASF structures: free loads and stores on
// raw bytes, a bounds-checked reader that names the failing field, and an
// appending writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asf/AsfGuid.h"
#include "asf/AsfStatus.h"

// Loads and stores of little-endian WORD, DWORD and QWORD fields.
inline std::uint16_t AsfLoad16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t AsfLoad32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t AsfLoad64(const std::uint8_t* p) {
    return std::uint64_t{AsfLoad32(p)} | (std::uint64_t{AsfLoad32(p + 4)} << 32);
}
inline void AsfStore16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void AsfStore32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline void AsfStore64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Reads fields in order from a span that belongs to one object; a field that
// would run past the span's end fails as Corrupt, naming the object and the
// field.
class CAsfByteReader {
public:
    // The span [data, data + size) of the object named `object`.
    CAsfByteReader(const std::uint8_t* data, std::size_t size, std::string object)
        : m_data(data), m_size(size), m_object(std::move(object)) {}

    // The same for a header child named `object` at headerOffset in the
    // Header Object; the name and place are put into words only on failure.
    CAsfByteReader(const std::uint8_t* data, std::size_t size, const char* object,
                   std::size_t headerOffset)
        : m_data(data), m_size(size), m_objectName(object), m_headerOffset(headerOffset) {}

    // Bytes read so far, what is left, and where the next field starts.
    std::size_t Position() const noexcept { return m_pos; }
    std::size_t Remaining() const noexcept { return m_size - m_pos; }
    const std::uint8_t* Current() const noexcept { return m_data + m_pos; }

    // Each reads (or skips) one field named `field` and moves past it.
    CAsfStatus Skip(std::size_t n, const char* field);
    CAsfStatus ReadU16(std::uint16_t& value, const char* field);
    CAsfStatus ReadU32(std::uint32_t& value, const char* field);
    CAsfStatus ReadU64(std::uint64_t& value, const char* field);
    CAsfStatus ReadGuid(CAsfGuid& value, const char* field);
    // Reads n bytes; n is checked against what remains before anything is
    // allocated.
    CAsfStatus ReadBytes(std::size_t n, std::vector<std::uint8_t>& value, const char* field);

    // A Corrupt status naming this object and the field.
    CAsfStatus Fail(const char* field, const std::string& what) const;

private:
    CAsfStatus Need(std::size_t n, const char* field) const;

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    std::string m_object;
    const char* m_objectName = nullptr;
    std::size_t m_headerOffset = 0;
};

// Appends little-endian fields to a byte vector.
class CAsfByteWriter {
public:
    explicit CAsfByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    // Each appends one field.
    void PutU8(std::uint8_t v) { m_out.push_back(v); }
    void PutU16(std::uint16_t v);
    void PutU32(std::uint32_t v);
    void PutU64(std::uint64_t v);
    void PutGuid(const CAsfGuid& guid);
    void PutBytes(const std::uint8_t* data, std::size_t n);

    // Starts an object: its identifier and a size placeholder; returns the
    // object's start for FinishObject.
    std::size_t BeginObject(const CAsfGuid& guid);
    // Stores the object's size (from its start to the current end).
    void FinishObject(std::size_t start);

private:
    std::vector<std::uint8_t>& m_out;
};
