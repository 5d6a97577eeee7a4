// The three objects as the object layer makes them: registration under the
// ProgIDs, what each method takes and refuses with which status, the
// documented key derivation, and the error detail that a refusal leaves
// (and a later call clears).

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ComError.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/MessageTable.h"
#include "rights/RightsErrors.h"
#include "rights/RightsRegistration.h"
#include "rights/api/RightsInterfaces.h"
#include "tests/objects/ObjectsTestSupport.h"

namespace objects_test {
namespace {

// Drives the three rights objects through their COM interfaces, from creation by ProgID to the
// protection of a real media file. Values flow one way: the keys object turns a key ID and a seed
// into a content key, the header object signs a header around that key, and the protect object
// takes the header, key, key ID and input file. The fixture starts COM and makes one object of
// each class before a test body runs. Refusals are judged by status and by the text from
// MakeErrorMessage. That text draws on a detail the refused call leaves behind, so it must be
// built before another call is made on these objects.
CComBSTR B(std::u16string_view text) {
    CComBSTR bstr;
    EXPECT_EQ(bstr.Assign(text), S_OK);
    return bstr;
}

// Widens one char to one UTF-16 unit without decoding, so the text must be ASCII. The paths made
// from m_dir and SmallMediaFile() pass through here, and a UTF-8 name among them would come out as
// a different name.
CComBSTR B(const std::string& ascii) {
    return B(std::u16string(ascii.begin(), ascii.end()));
}

class RightsObjects : public CObjectsTest {
protected:
    // The base set-up comes first and COM second, since the creations below need both. An ASSERT
    // that fails inside Create returns from Create alone, so the remaining lines still run.
    // GoogleTest then sees the fatal failure and skips the test body, so no test works with a null
    // pointer.
    void SetUp() override {
        CObjectsTest::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        Create(PROGID_RIGHTS_KEYS, m_keys);
        Create(PROGID_RIGHTS_HEADER, m_header);
        Create(PROGID_RIGHTS_PROTECT, m_protect);
    }
    // The pointers are cleared by hand because fixture members are destroyed only after TearDown,
    // and their last Release would then come after CoUninitialize. The base class is torn down
    // last, in the reverse of SetUp.
    void TearDown() override {
        m_protect = nullptr;
        m_header = nullptr;
        m_keys = nullptr;
        CoUninitialize();
        CObjectsTest::TearDown();
    }

    // The interface asked for follows from the pointer's own type through UuidOf<T>, so the ID and
    // the pointer cannot disagree and the cast to void** holds.
    template <class T>
    static void Create(const char16_t* progId, CComPtr<T>& object) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, UuidOf<T>(),
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
    }

    // A content key and a signed header for V12345, made by the objects.
    std::u16string SignedHeader(CComBSTR& key) {
        // The order matters: the key ID and seed must be set before the key can be read, and the
        // content ID before Sign. These are EXPECTs because a function that returns a value cannot
        // use ASSERT, so a failure here is recorded and the caller carries on with whatever text
        // came back.
        EXPECT_EQ(m_keys->put_KeyID(B(u"V12345")), S_OK);
        EXPECT_EQ(m_keys->put_Seed(B(m_secrets->m_seedText)), S_OK);
        EXPECT_EQ(m_keys->get_ContentKey(&key), S_OK);
        EXPECT_EQ(m_header->put_ContentID(B(u"V12345")), S_OK);
        EXPECT_EQ(m_header->put_KeyID(B(u"V12345")), S_OK);
        EXPECT_EQ(m_header->SetContentKey(key), S_OK);
        EXPECT_EQ(m_header->Sign(B(m_secrets->m_signingKeyText)), S_OK);
        CComBSTR header;
        EXPECT_EQ(m_header->get_Header(&header), S_OK);
        // Copies the text, since the view points into a BSTR that is freed when this function
        // returns.
        return std::u16string(header.View());
    }

    // The status, and the detail it left naming the phrase.
    static void ExpectRefusal(HRESULT hr, HRESULT expected, const char* phrase) {
        // The failing call has already run as the argument hr, so its detail is still there to be
        // read. When hr is not the expected status, the first message is built for that other
        // status. This drops the detail, and the phrase check may then fail as well.
        EXPECT_EQ(hr, expected) << MakeErrorMessage(hr);
        const std::string message = MakeErrorMessage(expected);
        EXPECT_NE(message.find(phrase), std::string::npos) << message;
    }

    CComPtr<IRightsKeys> m_keys;
    CComPtr<IRightsHeader> m_header;
    CComPtr<IRightsProtect> m_protect;
};

TEST_F(RightsObjects, RegisteredUnderTheProgIdsAgainAndAgain) {
    const std::pair<const char16_t*, CLSID> classes[] = {
        {PROGID_RIGHTS_KEYS, CLSID_RightsKeys},
        {PROGID_RIGHTS_HEADER, CLSID_RightsHeader},
        {PROGID_RIGHTS_PROTECT, CLSID_RightsProtect},
    };
    // SetUp has already resolved these ProgIDs, so this is a repeated registration. It must
    // succeed and leave the same class IDs in place.
    ASSERT_EQ(RegisterRightsObjects(), S_OK);
    for (const auto& [progId, clsid] : classes) {
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK);
        EXPECT_EQ(found, clsid);
        CClassEntry entry;
        ASSERT_TRUE(CClassRegistry::Instance().FindClass(clsid, &entry));
        EXPECT_EQ(entry.m_contexts, CLSCTX_INPROC_SERVER);
    }
    // The routine creates with every context allowed and runs the object.
    CComPtr<IUnknown> unknown;
    // CLSCTX_ALL names several contexts while the class is registered for the in-process one
    // alone; one match is enough.
    ASSERT_EQ(CoCreateInstance(CLSID_RightsProtect, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    EXPECT_EQ(OleRun(unknown), S_OK);
    CComPtr<IRightsKeys> wrong;
    EXPECT_EQ(unknown.QueryInterface(&wrong), E_NOINTERFACE);
}

// Every status is a failure of its own in the interface facility, with a
// text of its own in the message table.
TEST_F(RightsObjects, EveryStatusHasItsOwnText) {
    std::size_t count = 0;
    const CRightsErrorText* texts = RightsErrorTexts(count);
    // A lower bound, so that the loop cannot pass by running over an empty or cut-down table.
    ASSERT_GT(count, 30u);
    std::set<HRESULT> statuses;
    std::set<std::string> messages;
    for (std::size_t i = 0; i < count; ++i) {
        const HRESULT status = texts[i].m_status;
        EXPECT_TRUE(FAILED(status));
        EXPECT_EQ(HRESULT_FACILITY(status), FACILITY_ITF);
        // insert() reports false in second for a value already in the set, which is how two
        // entries sharing a status, or below a message, are caught.
        EXPECT_TRUE(statuses.insert(status).second) << std::hex << status;
        const std::string message = MakeErrorMessage(status);
        EXPECT_EQ(message.find("error #"), std::string::npos) << std::hex << status;
        EXPECT_EQ(message.back(), '.') << message;
        EXPECT_TRUE(messages.insert(message).second) << message;
    }
}

// The example of docs/protected-format.md.
TEST_F(RightsObjects, KeysDeriveTheDocumentedKey) {
    CComBSTR key;
    // With both values missing the key ID is reported first; once it is set, the same call moves
    // on to the seed.
    ExpectRefusal(m_keys->get_ContentKey(&key), RIGHTS_E_CONTENT_ID_INVALID, "No key ID");
    ASSERT_EQ(m_keys->put_KeyID(B(u"V12345")), S_OK);
    ExpectRefusal(m_keys->get_ContentKey(&key), RIGHTS_E_SEED_INVALID, "No key seed");
    ASSERT_EQ(m_keys->put_Seed(B(u"Abcdefghij0123456789KLMNOPQRSTuvwxyz9876")), S_OK);
    // A refused seed leaves the one before.
    ExpectRefusal(m_keys->put_Seed(B(u"Abcdefghij0123456789KLMNOPQRSTuvwxyz987")),
                  RIGHTS_E_SEED_INVALID, "39 characters");
    ASSERT_EQ(m_keys->get_ContentKey(&key), S_OK);
    // 24 base64 characters with two of padding stand for 16 bytes. The value belongs to the
    // 40-character seed above, which shows that the refused 39-character one did not replace it.
    EXPECT_EQ(key.View(), u"/o+KgjnTPH65BYnPWgqeTA==");
    EXPECT_EQ(m_keys->get_ContentKey(nullptr), E_POINTER);

    ExpectRefusal(m_keys->put_KeyID(B(u"")), RIGHTS_E_CONTENT_ID_INVALID, "empty");
    ExpectRefusal(m_keys->put_KeyID(B(std::u16string(257, u'x'))), RIGHTS_E_CONTENT_ID_INVALID,
                  "257 characters");
    // A high surrogate with no low one after it. The closing 0 ends the text, so the view holds
    // two units.
    const char16_t lone[] = {u'a', 0xD800, 0};
    ExpectRefusal(m_keys->put_KeyID(B(lone)), RIGHTS_E_CONTENT_ID_INVALID, "surrogate");
}

TEST_F(RightsObjects, HeaderRefusesPartsItCannotCarry) {
    CComBSTR header;
    ExpectRefusal(m_header->get_Header(&header), RIGHTS_E_HEADER_NOT_SIGNED, "not been signed");
    ExpectRefusal(m_header->Sign(B(m_secrets->m_signingKeyText)), RIGHTS_E_HEADER_INCOMPLETE,
                  "content ID");
    ExpectRefusal(m_header->put_ContentID(B(u"")), RIGHTS_E_CONTENT_ID_INVALID, "content ID");
    // U+0001 here and U+FFFF in the URL below cannot stand in XML 1.0 text, not even as character
    // references, so escaping would not help.
    ExpectRefusal(m_header->put_ContentID(B(u"V\u0001")), RIGHTS_E_CONTENT_ID_INVALID, "U+0001");
    ExpectRefusal(m_header->put_KeyID(B(std::u16string(257, u'k'))), RIGHTS_E_CONTENT_ID_INVALID,
                  "key ID");
    ExpectRefusal(m_header->put_LicenceAcqURL(B(u"http://x/\uFFFF")), RIGHTS_E_URL_INVALID,
                  "licence URL");
    ExpectRefusal(m_header->put_Attribute(B(u""), B(u"v")), RIGHTS_E_ATTRIBUTE_INVALID,
                  "attribute name");
    // A0 to A15 fill the 16 places. A16 is then refused as a new name, while A3 is accepted
    // because it replaces a value and leaves the count at 16.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(m_header->put_Attribute(B("A" + std::to_string(i)), B(u"v")), S_OK);
    }
    ExpectRefusal(m_header->put_Attribute(B(u"A16"), B(u"v")), RIGHTS_E_ATTRIBUTE_INVALID, "16");
    EXPECT_EQ(m_header->put_Attribute(B(u"A3"), B(u"replaced")), S_OK);
    // Eight characters of well-formed base64, so it is the length that is refused.
    ExpectRefusal(m_header->SetContentKey(B(u"c2hvcnQ=")), RIGHTS_E_CONTENT_KEY_INVALID,
                  "24 characters");

    CComBSTR key;
    const std::u16string signedText = SignedHeader(key);
    EXPECT_NE(signedText.find(u"<ATTRIBUTE name=\"A3\">replaced</ATTRIBUTE>"),
              std::u16string::npos);
    // A change after signing takes the signed text away until the next Sign.
    EXPECT_EQ(m_header->put_LicenceAcqURL(B(u"http://other/")), S_OK);
    EXPECT_EQ(m_header->get_Header(&header), RIGHTS_E_HEADER_NOT_SIGNED);
}

TEST_F(RightsObjects, ProtectChecksThatItsValuesBelongTogether) {
    // ProtectFile names one missing value at a time: the header first, then the content key, and
    // the input file once the others are set.
    ExpectRefusal(m_protect->ProtectFile(B(*m_dir / "out.wmv")), RIGHTS_E_PROTECT_INCOMPLETE,
                  "no header");
    ExpectRefusal(m_protect->put_Header(B(u"<PRAVOLYHEADER version=\"1\"/>")),
                  RIGHTS_E_HEADER_INVALID, "header");

    CComBSTR key;
    const std::u16string header = SignedHeader(key);
    // A header changed after signing no longer verifies.
    std::u16string changed = header;
    // The 11 characters are "<CID>" and "V12345". One digit changes and the length stays the same,
    // so the text is still well formed and the signature has to catch it.
    changed.replace(changed.find(u"<CID>V12345"), 11, u"<CID>V12346");
    ExpectRefusal(m_protect->put_Header(B(changed)), RIGHTS_E_HEADER_INVALID, "signature");
    ASSERT_EQ(m_protect->put_Header(B(header)), S_OK);

    ExpectRefusal(m_protect->ProtectFile(B(*m_dir / "out.wmv")), RIGHTS_E_PROTECT_INCOMPLETE,
                  "no content key");
    // A well-formed key, but not the one this header was signed with. The key is checked as it is
    // put, which is why the header has to be in place first.
    ExpectRefusal(m_protect->put_Key(B(u"/o+KgjnTPH65BYnPWgqeTA==")), RIGHTS_E_KEY_MISMATCH,
                  "checksum");
    ExpectRefusal(m_protect->put_Key(B(u"not a key")), RIGHTS_E_CONTENT_KEY_INVALID, "base64");
    ASSERT_EQ(m_protect->put_Key(key), S_OK);
    // A prefix of the right ID, so the comparison must cover the whole text.
    ExpectRefusal(m_protect->put_KeyID(B(u"V1234")), RIGHTS_E_KEY_ID_MISMATCH, "\"V1234\"");
    ExpectRefusal(m_protect->put_KeyID(B(u"")), RIGHTS_E_CONTENT_ID_INVALID, "empty");
    ASSERT_EQ(m_protect->put_KeyID(B(u"V12345")), S_OK);
    ExpectRefusal(m_protect->ProtectFile(B(*m_dir / "out.wmv")), RIGHTS_E_PROTECT_INCOMPLETE,
                  "no input file");
    // The path is accepted without a look at the file; that it is missing shows when ProtectFile
    // runs.
    ASSERT_EQ(m_protect->put_InputFile(B(*m_dir / "missing.wmv")), S_OK);
    ExpectRefusal(m_protect->ProtectFile(B(*m_dir / "out.wmv")), RIGHTS_E_INPUT_MISSING,
                  "missing.wmv");
}

// A signed header carries its file's nonce, so the protect object takes a
// header text for one file only: a second file under it is refused, by this
// object or another, while a protection that failed leaves it unused.
TEST_F(RightsObjects, ProtectTakesAHeaderForOneFileOnly) {
    // Checked here and not in SetUp, so the tests that need no media file still run without
    // ffmpeg.
    if (!HaveFfmpeg() || SmallMediaFile().empty()) {
        GTEST_SKIP() << "ffmpeg/ffprobe not available";
    }
    CComBSTR key;
    const std::u16string header = SignedHeader(key);
    ASSERT_EQ(m_protect->put_Header(B(header)), S_OK);
    ASSERT_EQ(m_protect->put_Key(key), S_OK);
    ASSERT_EQ(m_protect->put_KeyID(B(u"V12345")), S_OK);
    ASSERT_EQ(m_protect->put_InputFile(B(*m_dir / "missing.wmv")), S_OK);
    // The failed attempt that must not use up the header: the same object, header and key succeed
    // once the input exists.
    EXPECT_EQ(m_protect->ProtectFile(B(*m_dir / "first.wmv")), RIGHTS_E_INPUT_MISSING);
    ASSERT_EQ(m_protect->put_InputFile(B(SmallMediaFile())), S_OK);
    ASSERT_EQ(m_protect->ProtectFile(B(*m_dir / "first.wmv")), S_OK);
    ExpectRefusal(m_protect->ProtectFile(B(*m_dir / "second.wmv")), RIGHTS_E_NONCE_REUSED,
                  "one file only");
    EXPECT_FALSE(PathExists(*m_dir / "second.wmv"));

    CComPtr<IRightsProtect> other;
    Create(PROGID_RIGHTS_PROTECT, other);
    // A used header is still accepted here; the refusal comes from ProtectFile. A fresh object
    // refuses it too, so the record of used headers is not kept in the object that used it.
    ASSERT_EQ(other->put_Header(B(header)), S_OK);
    ASSERT_EQ(other->put_Key(key), S_OK);
    ASSERT_EQ(other->put_KeyID(B(u"V12345")), S_OK);
    ASSERT_EQ(other->put_InputFile(B(SmallMediaFile())), S_OK);
    EXPECT_EQ(other->ProtectFile(B(*m_dir / "second.wmv")), RIGHTS_E_NONCE_REUSED);
    EXPECT_FALSE(PathExists(*m_dir / "second.wmv"));

    // A header signed again draws a new nonce and may be used.
    CComBSTR again;
    // The header object still holds the parts set by SignedHeader, so Sign alone is enough. The
    // key and key ID put into the other object also stay valid, because the new header carries the
    // same ones.
    ASSERT_EQ(m_header->Sign(B(m_secrets->m_signingKeyText)), S_OK);
    ASSERT_EQ(m_header->get_Header(&again), S_OK);
    ASSERT_EQ(other->put_Header(again), S_OK);
    EXPECT_EQ(other->ProtectFile(B(*m_dir / "second.wmv")), S_OK);
}

// A refusal leaves its detail for the message; the next call, whatever its
// outcome, starts without it, and a message for another status never shows it.
TEST_F(RightsObjects, NoDetailOutlivesTheCallThatSetIt) {
    EXPECT_EQ(m_keys->put_Seed(B(u"short")), RIGHTS_E_SEED_INVALID);
    // A successful call on the same object clears the detail, leaving the plain text of the
    // message table.
    EXPECT_EQ(m_keys->put_KeyID(B(u"V1")), S_OK);
    EXPECT_EQ(MakeErrorMessage(RIGHTS_E_SEED_INVALID), "The key seed is not valid.");

    EXPECT_EQ(m_keys->put_Seed(B(u"short")), RIGHTS_E_SEED_INVALID);
    // The detail is shared between the objects: a refusal by the header object displaces the one
    // left by the keys object.
    EXPECT_EQ(m_header->put_ContentID(B(u"")), RIGHTS_E_CONTENT_ID_INVALID);
    EXPECT_EQ(MakeErrorMessage(RIGHTS_E_SEED_INVALID), "The key seed is not valid.");

    EXPECT_EQ(m_keys->put_Seed(B(u"short")), RIGHTS_E_SEED_INVALID);
    // Asking for another status gives that status its plain text and also discards the detail, so
    // the message for the seed below is plain too.
    EXPECT_EQ(MakeErrorMessage(RIGHTS_E_CONTENT_ID_INVALID),
              "The content ID is empty or not valid.");
    EXPECT_EQ(MakeErrorMessage(RIGHTS_E_SEED_INVALID), "The key seed is not valid.");
}

}  // namespace
}  // namespace objects_test
