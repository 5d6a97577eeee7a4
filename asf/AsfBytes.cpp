/*
 * Implements the checked reader and the appending writer for ASF fields. Each read first asks Need
 * whether the bytes are there, then loads them and advances, so a failed read leaves both the
 * position and the output value unchanged. On the writing side each multi-byte field is encoded
 * into a small local buffer and appended through PutBytes, while BeginObject and FinishObject
 * bracket an object whose size is known only at the end.
 */
#include "asf/AsfBytes.h"

#include "platform/text/Translate.h"

CAsfStatus CAsfByteReader::Fail(const char* field, const std::string& what) const {
    // The constructor used decides the form: a null m_objectName means m_object already holds the
    // full wording.
    const std::string object =
        m_objectName == nullptr
            ? m_object
            : TrFormat("{1} at header offset {2}", {m_objectName, std::to_string(m_headerOffset)});
    return CAsfStatus{EAsfCode::Corrupt, TrFormat("{1}, {2}: {3}", {object, field, what})};
}

CAsfStatus CAsfByteReader::Need(std::size_t n, const char* field) const {
    // Comparing with what remains avoids computing m_pos + n, which could wrap for a huge n.
    if (n > Remaining()) {
        return Fail(
            field,
            TrFormat("needs {1} bytes at offset {2} but the object has only {3} left",
                     {std::to_string(n), std::to_string(m_pos), std::to_string(Remaining())}));
    }
    return {};
}

CAsfStatus CAsfByteReader::Skip(std::size_t n, const char* field) {
    PRAVOLY_RETURN_IF_FAILED(Need(n, field));
    m_pos += n;
    return {};
}

CAsfStatus CAsfByteReader::ReadU16(std::uint16_t& value, const char* field) {
    PRAVOLY_RETURN_IF_FAILED(Need(2, field));
    value = AsfLoad16(m_data + m_pos);
    m_pos += 2;
    return {};
}

CAsfStatus CAsfByteReader::ReadU32(std::uint32_t& value, const char* field) {
    PRAVOLY_RETURN_IF_FAILED(Need(4, field));
    value = AsfLoad32(m_data + m_pos);
    m_pos += 4;
    return {};
}

CAsfStatus CAsfByteReader::ReadU64(std::uint64_t& value, const char* field) {
    PRAVOLY_RETURN_IF_FAILED(Need(8, field));
    value = AsfLoad64(m_data + m_pos);
    m_pos += 8;
    return {};
}

CAsfStatus CAsfByteReader::ReadGuid(CAsfGuid& value, const char* field) {
    PRAVOLY_RETURN_IF_FAILED(Need(16, field));
    value = CAsfGuid::Read(m_data + m_pos);
    m_pos += 16;
    return {};
}

CAsfStatus CAsfByteReader::ReadBytes(std::size_t n, std::vector<std::uint8_t>& value,
                                     const char* field) {
    PRAVOLY_RETURN_IF_FAILED(Need(n, field));
    value.assign(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return {};
}

void CAsfByteWriter::PutU16(std::uint16_t v) {
    std::uint8_t b[2];
    AsfStore16(b, v);
    PutBytes(b, 2);
}

void CAsfByteWriter::PutU32(std::uint32_t v) {
    std::uint8_t b[4];
    AsfStore32(b, v);
    PutBytes(b, 4);
}

void CAsfByteWriter::PutU64(std::uint64_t v) {
    std::uint8_t b[8];
    AsfStore64(b, v);
    PutBytes(b, 8);
}

void CAsfByteWriter::PutGuid(const CAsfGuid& guid) {
    std::uint8_t b[16];
    guid.Write(b);
    PutBytes(b, 16);
}

void CAsfByteWriter::PutBytes(const std::uint8_t* data, std::size_t n) {
    m_out.insert(m_out.end(), data, data + n);
}

std::size_t CAsfByteWriter::BeginObject(const CAsfGuid& guid) {
    // An index rather than a pointer, because later appends may reallocate the vector.
    const std::size_t start = m_out.size();
    PutGuid(guid);
    PutU64(0);
    return start;
}

void CAsfByteWriter::FinishObject(std::size_t start) {
    // The size field follows the 16-byte identifier and counts the whole object: 10 body bytes
    // give 16 + 8 + 10 = 34.
    AsfStore64(m_out.data() + start + 16, m_out.size() - start);
}
