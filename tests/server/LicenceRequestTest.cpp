// POST /license over real HTTP with the real server on SQLite and on
// PostgreSQL: one table of licence decisions on files that pravoly-cli
// protect made from ffmpeg's media, with secrets from the real keygen
// commands and the certificate from pravoly-cli certify-license-key. A
// granted licence opens on the device to the key that decrypts the file to
// its original bytes. No response and no log line shows a secret.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "licence/LicenceVerifier.h"
#include "platform/text/Base64.h"
#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/ProtectedFile.h"
#include "server/LicenceServer.h"
#include "server/PasswordHash.h"
#include "server/ServerSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/PublisherWorld.h"
#include "tests/support/SecretCheck.h"
#include "tests/support/StatusAssert.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TestFiles.h"

namespace {

// Everything the tests share, made once: two publishers' secrets (keygen),
// the server's key and its certificate, and protected files of ffmpeg's
// media: V1 and V2 of publisher A, V1 of publisher B, and V1 of A with its
// Content Encryption Object's licence URL changed outside the signature.
struct CLicenceWorld {
    CPublisherWorld m_world{PRAVOLY_CLI_PATH, PRAVOLY_LICENCE_SERVER_PATH};
    std::string m_error;
    CPublisher m_a, m_b;
    CLicenceServerKey m_key;
    std::string m_input, m_fileV1;
    // V1 and V2 differ in content ID, V1 and Other in publisher, and V1 and Changed in a single
    // byte, so each refusal can be traced to one difference.
    std::vector<std::uint8_t> m_headerV1, m_headerV2, m_headerOther, m_headerChanged;
    CServerSecrets m_secrets;

    bool Make() {
        if (!MakeSteps()) {
            if (m_error.empty()) {
                m_error = m_world.Error();
            }
            return false;
        }
        return true;
    }

    bool MakeSteps() {
        const std::string page = "http://127.0.0.1/drm/drm.aspx";
        std::string path;
        if (!m_world.MakeInput("licence-in.wmv", m_input) ||
            !m_world.MakePublisher("a.ini", page, m_a) ||
            !m_world.MakePublisher("b.ini", page, m_b) ||
            !m_world.Protect(m_a, m_input, "V1", "a1", m_fileV1, m_headerV1) ||
            !m_world.Protect(m_a, m_input, "V2", "a2", path, m_headerV2) ||
            !m_world.Protect(m_b, m_input, "V1", "b1", path, m_headerOther) ||
            !m_world.MakeLicenceServerKey(m_a, 400, m_key)) {
            return false;
        }

        // The licence URL's copy in the Content Encryption Object is ASCII;
        // the signed header's is UTF-16, so the search finds only the copy.
        m_headerChanged = m_headerV1;
        const std::string url = "127.0.0.1/drm";
        auto at =
            std::search(m_headerChanged.begin(), m_headerChanged.end(), url.begin(), url.end());
        if (at == m_headerChanged.end()) {
            m_error = "no ASCII licence URL in the header";
            return false;
        }
        *(at + 10) = 'D';

        // The server's settings file, read as serve reads it.
        m_world.Folder().Write("server.ini", CPublisherWorld::ServerSettings(m_a, m_key));
        ::chmod((m_world.Folder() / "server.ini").c_str(), 0600);
        std::string warning;
        if (const CStatus read =
                ReadServerSecrets(m_world.Folder() / "server.ini", m_secrets, warning);
            !read.Ok()) {
            m_error = read.m_detail;
            return false;
        }
        return true;
    }

    // Every secret text of the world.
    std::vector<std::string> Secrets() const {
        return {m_a.m_seed, m_a.m_signingKey, m_b.m_seed, m_b.m_signingKey, m_key.m_key};
    }
};

// Made on the first call and kept to the end of the process. It is never deleted, so the address
// of m_secrets that each server receives stays valid. A failed world is not tried again; every
// later caller sees the same m_error.
CLicenceWorld& World() {
    static CLicenceWorld* world = [] {
        auto* made = new CLicenceWorld;
        // A false result without a text would look like a usable world to the tests, hence the
        // fallback.
        if (!made->Make() && made->m_error.empty()) {
            made->m_error = "the world could not be made";
        }
        return made;
    }();
    return *world;
}

// Derives the content key straight from seed and ID, without the server, so that it can serve as
// the expected value for what a licence delivers.
CContentKey KeyOf(const std::string& seedText, const std::string& id) {
    CKeySeed seed;
    CContentKey key;
    EXPECT_EQ(CKeySeed::Parse(std::string_view(seedText), seed), S_OK);
    EXPECT_EQ(CContentKey::Derive(seed, std::string_view(id), key), S_OK);
    return key;
}

// A server with the world's settings on a store of one backend, and the log
// it wrote.
class CRunningServer {
public:
    explicit CRunningServer(const std::string& storeUrl)
        : m_server(Options(), nullptr, storeUrl, &World().m_secrets) {
        m_server.m_now = static_cast<std::int64_t>(std::time(nullptr));
    }

    CLicenceServerOptions Options() {
        CLicenceServerOptions options;
        options.m_log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log += line + "\n";
        };
        return options;
    }

    // Returns a copy made under the lock, so the caller can search it while the server goes on
    // logging.
    std::string Log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

    // A user with a grant (days < 0: expired a day ago; 0: none).
    void AddGrant(const std::string& user, const std::string& video, int days, int devices) {
        // The password is always "pw-" and the user's name, which is what a test must log in with.
        // AddUser's result is dropped on purpose: a second grant for the same user, such as
        // alice's V2, finds the user there already.
        CUserRecord record{user, {}};
        ASSERT_TRUE(HashPassword("pw-" + user, record.m_passwordHash, {1024, 8, 1}));
        (void)m_server.Store().AddUser(record);
        // No expiry means a grant without end. With days 30 it becomes m_now + 2592000, with -1 it
        // is m_now - 86400.
        CGrantRecord grant{user, video, std::nullopt, devices};
        if (days != 0) {
            grant.m_expiry = m_server.m_now + static_cast<std::int64_t>(days) * 86400;
        }
        EXPECT_STORE_OK(m_server.Store().PutGrant(grant));
    }

    // A hand-over code for user and video, saved as the page saves it.
    std::string Code(const std::string& user, const std::string& video,
                     std::int64_t lifetime = 300) {
        std::string code = "code-" + std::to_string(++m_codes) + "-" + user + "-" + video;
        EXPECT_STORE_OK(m_server.Store().SaveCode(
            {HashHandOverCode(code), user, video, m_server.m_now + lifetime, {}}));
        return code;
    }

    // Sends through here are remembered for ExpectNoSecrets. A call made on Page() directly, such
    // as a login, is not among them.
    CPageReply Request(const std::string& body, const std::string& language = {}) {
        CPageReply reply = m_server.PostJson("/license", body, language);
        m_replies += reply.m_body + "\n";
        return reply;
    }

    std::string Replies() const { return m_replies; }
    CPageServerFixture& Page() { return m_server; }

private:
    // Guards m_log alone; m_replies and m_codes are touched only by the test's own calls.
    std::mutex m_mutex;
    std::string m_log;
    std::string m_replies;
    int m_codes = 0;
    // Must stay the last member. It is then constructed after the mutex and the log that its
    // callback writes to, and destroyed before them.
    CPageServerFixture m_server;
};

CDeviceKey NewDevice() {
    CDeviceKey device;
    EXPECT_TRUE(CDeviceKey::Generate(device).Ok());
    return device;
}

// The video ID is named three times in a request: by the code, by the header and by this argument.
// The decision table makes them disagree one at a time.
std::string Body(const std::string& code, const std::vector<std::uint8_t>& header,
                 const std::string& video, const CDeviceKey& device) {
    return LicenceRequestText(code, header, video, device);
}

class LicenceRequest : public ::testing::TestWithParam<CStoreBackend> {
protected:
    void SetUp() override {
        // Has to come before the first call of World(), which needs ffmpeg to make its input.
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(World().m_error.empty()) << World().m_error;
        // m_url is known only from here on, so each test builds its CLicenceServer in its own
        // body.
        m_stores.MakeDatabase(GetParam(), m_url);
    }

    // No reply and no log line shows any secret or the content keys.
    void ExpectNoSecrets(CRunningServer& server) {
        const std::string shown = server.Replies() + server.Log();
        std::vector<std::string> secrets = World().Secrets();
        secrets.push_back(KeyOf(World().m_a.m_seed, "V1").ToBase64());
        secrets.push_back(Base64UrlEncode(KeyOf(World().m_a.m_seed, "V1").Bytes()));
        for (const std::string& secret : secrets) {
            EXPECT_FALSE(ShowsSecret(shown, secret)) << shown;
        }
    }

    // Belongs to the fixture and so outlives the servers that a test body creates on its database.
    CStoreFixture m_stores;
    std::string m_url;
};

// One row: what to set up and send, and the answer it must get.
struct CDecision {
    const char* m_name;
    std::function<std::string(CRunningServer&)> m_request;
    int m_status;
    const char* m_error;  // "" for a licence
};

TEST_P(LicenceRequest, EachRequestGetsItsDecision) {
    CLicenceWorld& world = World();
    CRunningServer server(m_url);
    server.AddGrant("alice", "V1", 30, 3);
    const CDeviceKey device = NewDevice();
    const std::string usedCode = server.Code("alice", "V1");
    ASSERT_EQ(server.Request(Body(usedCode, world.m_headerV1, "V1", device)).m_status, 200);
    // A code refused as expired is not used up: it stays expired for every
    // device (it is never code_used).
    const std::string expiredCode = server.Code("alice", "V1", -1);

    const CDecision decisions[] = {
        {"entitled, with a code from a real login",
         [&](CRunningServer& s) {
             const std::string code =
                 HandedOverCode(s.Page().LogIn("V1", "alice", "pw-alice").m_body);
             return Body(code, world.m_headerV1, "V1", device);
         },
         200, ""},
        {"not entitled (the grant was revoked after the login)",
         [&](CRunningServer& s) {
             s.AddGrant("bob", "V1", 30, 3);
             const std::string code = s.Code("bob", "V1");
             EXPECT_STORE_OK(s.Page().Store().RevokeGrant("bob", "V1"));
             return Body(code, world.m_headerV1, "V1", device);
         },
         403, "not_entitled"},
        {"expired grant",
         [&](CRunningServer& s) {
             s.AddGrant("carol", "V1", -1, 3);
             return Body(s.Code("carol", "V1"), world.m_headerV1, "V1", device);
         },
         403, "grant_expired"},
        {"device limit: a second device on a grant for one",
         [&](CRunningServer& s) {
             s.AddGrant("dave", "V1", 30, 1);
             EXPECT_EQ(
                 s.Request(Body(s.Code("dave", "V1"), world.m_headerV1, "V1", device)).m_status,
                 200);
             return Body(s.Code("dave", "V1"), world.m_headerV1, "V1", NewDevice());
         },
         403, "device_limit"},
        {"the same device again on a grant for one",
         [&](CRunningServer& s) {
             return Body(s.Code("dave", "V1"), world.m_headerV1, "V1", device);
         },
         200, ""},
        {"another publisher's key",
         [&](CRunningServer& s) {
             return Body(s.Code("alice", "V1"), world.m_headerOther, "V1", device);
         },
         403, "wrong_publisher"},
        {"a changed field outside the signature",
         [&](CRunningServer& s) {
             return Body(s.Code("alice", "V1"), world.m_headerChanged, "V1", device);
         },
         403, "field_mismatch"},
        {"another ID: the header of V2 asked for as V1",
         [&](CRunningServer& s) {
             return Body(s.Code("alice", "V1"), world.m_headerV2, "V1", device);
         },
         403, "id_mismatch"},
        // V1's header passed the check above and is kept (HeaderCheckCache):
        // asked for as another video it is refused all the same.
        {"V1's header, checked before, asked for as V2",
         [&](CRunningServer& s) {
             s.AddGrant("alice", "V2", 30, 3);
             return Body(s.Code("alice", "V2"), world.m_headerV1, "V2", device);
         },
         403, "id_mismatch"},
        {"a code given for another video",
         [&](CRunningServer& s) {
             s.AddGrant("alice", "V2", 30, 3);
             return Body(s.Code("alice", "V2"), world.m_headerV1, "V1", device);
         },
         403, "code_other_video"},
        // The device that took the code asks again (its answer was lost):
        // the licence it was given, nothing recorded anew.
        {"a used code, asked again by its device",
         [&](CRunningServer&) { return Body(usedCode, world.m_headerV1, "V1", device); }, 200, ""},
        {"a used code from another device",
         [&](CRunningServer&) { return Body(usedCode, world.m_headerV1, "V1", NewDevice()); }, 409,
         "code_used"},
        {"expired code",
         [&](CRunningServer& s) {
             return Body(s.Code("alice", "V1", -1), world.m_headerV1, "V1", device);
         },
         410, "code_expired"},
        {"an expired code",
         [&](CRunningServer&) { return Body(expiredCode, world.m_headerV1, "V1", device); }, 410,
         "code_expired"},
        {"the expired code again, from another device",
         [&](CRunningServer&) { return Body(expiredCode, world.m_headerV1, "V1", NewDevice()); },
         410, "code_expired"},
        {"the expired code a third time, from the first device",
         [&](CRunningServer&) { return Body(expiredCode, world.m_headerV1, "V1", device); }, 410,
         "code_expired"},
        {"unknown code",
         [&](CRunningServer&) { return Body("no-such-code", world.m_headerV1, "V1", device); }, 403,
         "code_unknown"},
        {"malformed JSON", [&](CRunningServer&) { return std::string("{\"code\": \"x\""); }, 400,
         "malformed_request"},
        {"a field of the wrong type",
         [&](CRunningServer& s) {
             nlohmann::json json =
                 nlohmann::json::parse(Body(s.Code("alice", "V1"), world.m_headerV1, "V1", device));
             json["videoId"] = 1;
             return json.dump();
         },
         400, "malformed_request"},
        {"a device key of 31 bytes",
         [&](CRunningServer& s) {
             nlohmann::json json =
                 nlohmann::json::parse(Body(s.Code("alice", "V1"), world.m_headerV1, "V1", device));
             json["deviceKey"] = Base64UrlEncode(std::vector<std::uint8_t>(31, 7));
             return json.dump();
         },
         400, "bad_device_key"},
        {"a header that is no Header Object",
         [&](CRunningServer& s) {
             return Body(s.Code("alice", "V1"), std::vector<std::uint8_t>(64, 0x30), "V1", device);
         },
         400, "header_invalid"},
    };
    for (const CDecision& decision : decisions) {
        const CPageReply reply = server.Request(decision.m_request(server));
        EXPECT_EQ(reply.m_status, decision.m_status) << decision.m_name << ": " << reply.m_body;
        const nlohmann::json json = nlohmann::json::parse(reply.m_body, nullptr, false);
        ASSERT_TRUE(json.is_object()) << decision.m_name << ": " << reply.m_body;
        if (*decision.m_error) {
            EXPECT_EQ(json.value("error", ""), decision.m_error) << decision.m_name;
            EXPECT_FALSE(json.value("message", "").empty()) << decision.m_name;
            EXPECT_FALSE(json.contains("license")) << decision.m_name;
        } else {
            EXPECT_TRUE(json.contains("license") && json.contains("certificate"))
                << decision.m_name << ": " << reply.m_body;
        }
    }
    // Every licence was recorded, the device limit held.
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(server.Page().Store().ListLicences("alice", licences));
    EXPECT_EQ(licences.size(), 2u);
    EXPECT_STORE_OK(server.Page().Store().ListLicences("dave", licences));
    EXPECT_EQ(licences.size(), 2u);
    EXPECT_TRUE(licences.size() == 2 && licences[0].m_device == licences[1].m_device);
    ExpectNoSecrets(server);
}

// The refusal's message is Chinese unless the request asks for English, by
// its lang field or its Accept-Language.
TEST_P(LicenceRequest, TheMessageIsInTheRequestsLanguage) {
    CRunningServer server(m_url);
    const CDeviceKey device = NewDevice();
    const std::string body = Body("no-such-code", World().m_headerV1, "V1", device);
    nlohmann::json english = nlohmann::json::parse(body);
    english["lang"] = "en";
    const struct {
        std::string m_body;
        std::string m_language;
        const char* m_message;
    } cases[] = {
        {body, "", "授权码无效。"},
        {english.dump(), "zh-CN", "The hand-over code is not known."},
        {body, "en-US,en;q=0.9,zh;q=0.5", "The hand-over code is not known."},
        {body, "en;q=0.4, zh-CN;q=0.8", "授权码无效。"},
    };
    for (const auto& one : cases) {
        const CPageReply reply = server.Request(one.m_body, one.m_language);
        EXPECT_EQ(reply.m_status, 403);
        EXPECT_EQ(nlohmann::json::parse(reply.m_body).value("message", ""), one.m_message)
            << one.m_language;
    }
}

// The licence as a player takes it: it verifies offline against the
// publisher's key, opens on the device to the content key that decrypt
// derives, and that key gives back the original file byte for byte. A
// changed byte of the signed licence or of the certificate is refused, as
// is the licence on another device.
TEST_P(LicenceRequest, AGrantedLicenceOpensOnTheDeviceToTheFilesKey) {
    CLicenceWorld& world = World();
    CRunningServer server(m_url);
    server.AddGrant("alice", "V1", 0, 3);
    const CDeviceKey device = NewDevice();
    const CPageReply reply =
        server.Request(Body(server.Code("alice", "V1"), world.m_headerV1, "V1", device));
    ASSERT_EQ(reply.m_status, 200) << reply.m_body;
    const nlohmann::json json = nlohmann::json::parse(reply.m_body);
    const std::string licence = json.at("license");
    const std::string certificate = json.at("certificate");

    CProtectionFacts facts;
    ASSERT_EQ(ReadProtectionOfHeaderObject(world.m_headerV1, facts), S_OK);
    const CPublicKey& publisher = facts.header.NamedPublicKey();
    const std::int64_t now = server.Page().m_now;
    CVerifiedLicence verified;
    const CLicenceStatus status =
        VerifyLicence(licence, certificate, publisher, facts.header, device, now, verified);
    ASSERT_TRUE(status.Ok()) << status.m_detail;
    EXPECT_EQ(verified.m_contentKey.Bytes(), KeyOf(world.m_a.m_seed, "V1").Bytes());
    EXPECT_EQ(verified.m_licence.m_user, "alice");
    EXPECT_EQ(verified.m_licence.m_contentId, "V1");
    EXPECT_EQ(verified.m_licence.m_device, device.Fingerprint());
    EXPECT_EQ(verified.m_licence.m_notBefore, now);
    // A grant without expiry: the server's licence lifetime (30 days).
    EXPECT_EQ(verified.m_licence.m_expiry, now + 30 * 86400);
    // A grant that ends sooner ends the licence, as recorded.
    server.AddGrant("erin", "V1", 2, 3);
    const CPageReply shorter =
        server.Request(Body(server.Code("erin", "V1"), world.m_headerV1, "V1", device));
    ASSERT_EQ(shorter.m_status, 200) << shorter.m_body;
    CVerifiedLicence erin;
    const std::string erinLicence = nlohmann::json::parse(shorter.m_body).at("license");
    ASSERT_TRUE(
        VerifyLicence(erinLicence, certificate, publisher, facts.header, device, now, erin).Ok());
    EXPECT_EQ(erin.m_licence.m_expiry, now + 2 * 86400);
    std::vector<CLicenceRecord> recorded;
    EXPECT_STORE_OK(server.Page().Store().ListLicences("erin", recorded));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].m_expiry, now + 2 * 86400);
    EXPECT_EQ(recorded[0].m_licenceId, erin.m_licence.m_licenceId);

    CTempFolder out;
    ASSERT_EQ(DecryptProtectedFileWithKey(world.m_fileV1, out / "back.wmv", verified.m_contentKey,
                                          publisher),
              S_OK)
        << TakeRightsDetail(RIGHTS_E_KEY_MISMATCH);
    EXPECT_TRUE(ReadFileText(out / "back.wmv") == ReadFileText(world.m_input));

    // Every byte of either signed payload changed, one at a time: refused.
    const auto refusedWith = [&](const std::string& l, const std::string& c) {
        CVerifiedLicence ignored;
        return VerifyLicence(l, c, publisher, facts.header, device, now, ignored).m_code;
    };
    for (const bool ofLicence : {true, false}) {
        const std::string& token = ofLicence ? licence : certificate;
        std::string payload;
        std::vector<std::uint8_t> signature;
        ASSERT_TRUE(SplitSignedToken(token, payload, signature).Ok());
        for (std::size_t i = 0; i < payload.size(); ++i) {
            std::string changed = payload;
            changed[i] ^= 0x01;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(changed.data());
            const std::string forged =
                Base64UrlEncode({bytes, changed.size()}) + "." + Base64UrlEncode(signature);
            const ELicenceCode code =
                ofLicence ? refusedWith(forged, certificate) : refusedWith(licence, forged);
            EXPECT_EQ(code, ELicenceCode::BadSignature)
                << (ofLicence ? "licence" : "certificate") << " byte " << i;
        }
    }
    EXPECT_EQ(refusedWith(licence, certificate), ELicenceCode::Ok);
    CVerifiedLicence ignored;
    EXPECT_EQ(
        VerifyLicence(licence, certificate, publisher, facts.header, NewDevice(), now, ignored)
            .m_code,
        ELicenceCode::WrongDevice);
    EXPECT_EQ(VerifyLicence(licence, certificate, publisher, facts.header, device, now + 30 * 86400,
                            ignored)
                  .m_code,
              ELicenceCode::Expired);
    ExpectNoSecrets(server);
}

// A player whose answer was lost asks again with the same code from the
// same device, perhaps several times at once: each answer is the licence
// recorded, the very token, and one licence is recorded. Another device
// with that code gets code_used.
TEST_P(LicenceRequest, ALicenceAskedAgainByItsDeviceIsTheOneRecorded) {
    CLicenceWorld& world = World();
    CRunningServer server(m_url);
    server.AddGrant("alice", "V1", 30, 3);
    const CDeviceKey device = NewDevice();
    const std::string code = server.Code("alice", "V1");
    const std::string body = Body(code, world.m_headerV1, "V1", device);
    const CPageReply first = server.Request(body);
    ASSERT_EQ(first.m_status, 200) << first.m_body;
    const std::string token = nlohmann::json::parse(first.m_body).at("license");

    constexpr int kAgain = 8;
    std::vector<CPageReply> replies(kAgain);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAgain; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", server.Page().Port());
            const httplib::Result result = client.Post("/license", body, "application/json");
            if (result) {
                replies[i] = {result->status, result->body, {}, {}};
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const CPageReply& reply : replies) {
        ASSERT_EQ(reply.m_status, 200) << reply.m_body;
        EXPECT_EQ(nlohmann::json::parse(reply.m_body).value("license", ""), token);
    }
    const CPageReply stranger = server.Request(Body(code, world.m_headerV1, "V1", NewDevice()));
    EXPECT_EQ(stranger.m_status, 409) << stranger.m_body;
    EXPECT_EQ(nlohmann::json::parse(stranger.m_body).value("error", ""), "code_used");

    // A fresh code asked again by many at once before any answer: one
    // licence, the same for all.
    const std::string fresh = server.Code("alice", "V1");
    const std::string freshBody = Body(fresh, world.m_headerV1, "V1", device);
    threads.clear();
    for (int i = 0; i < kAgain; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", server.Page().Port());
            const httplib::Result result = client.Post("/license", freshBody, "application/json");
            replies[i] = result ? CPageReply{result->status, result->body, {}, {}} : CPageReply{};
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string freshToken = nlohmann::json::parse(replies[0].m_body).value("license", "");
    EXPECT_FALSE(freshToken.empty()) << replies[0].m_body;
    for (const CPageReply& reply : replies) {
        EXPECT_EQ(reply.m_status, 200) << reply.m_body;
        EXPECT_EQ(nlohmann::json::parse(reply.m_body).value("license", ""), freshToken);
    }
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(server.Page().Store().ListLicences("alice", licences));
    ASSERT_EQ(licences.size(), 2u);
    EXPECT_TRUE(licences[0].m_token == token || licences[1].m_token == token);
    EXPECT_TRUE(licences[0].m_token == freshToken || licences[1].m_token == freshToken);
    ExpectNoSecrets(server);
}

// Each test of the fixture runs once for each backend, with BackendName supplying the last part of
// its name.
INSTANTIATE_TEST_SUITE_P(Stores, LicenceRequest,
                         ::testing::Values(CStoreBackend::Sqlite, CStoreBackend::Postgres),
                         BackendName);

// The server refuses to start on licence settings it cannot use, naming
// the key and the file, never a value.
TEST(LicenceSettings, UnusableLicenceSettingsAreRefused) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    CLicenceWorld& world = World();
    ASSERT_TRUE(world.m_error.empty()) << world.m_error;
    CTempFolder folder;
    const std::string head = "[CONFIG]\nKeySeed=" + world.m_a.m_seed +
                             "\nPublicKey=" + world.m_a.m_publicKey + "\n[SERVER]\n";
    const std::string key = std::string(SERVER_KEY_LICENCE_SIGNING_KEY) + "=" + world.m_key.m_key;
    const std::string certificate =
        std::string(SERVER_KEY_LICENCE_CERTIFICATE) + "=" + world.m_key.m_certificate;
    CSigningKey otherKey;
    ASSERT_EQ(CSigningKey::Generate(otherKey), S_OK);
    const struct {
        const char* m_name;
        std::string m_text;
        int m_mode;
        const char* m_message;
    } refusals[] = {
        {"open.ini", head + key + "\n" + certificate + "\n", 0644, "others may read it"},
        {"nocert.ini", head + key + "\n", 0600, "there is no LicenseKeyCertificate"},
        {"shortkey.ini", head + SERVER_KEY_LICENCE_SIGNING_KEY + "=abc\n" + certificate + "\n",
         0600, "LicenseSigningKey in [SERVER]"},
        {"otherkey.ini",
         head + SERVER_KEY_LICENCE_SIGNING_KEY + "=" + otherKey.ToBase64() + "\n" + certificate +
             "\n",
         0600, "certifies another licence signing key"},
        {"badcert.ini", head + key + "\n" + certificate + "x\n", 0600,
         "LicenseKeyCertificate in [SERVER]"},
        {"days.ini", head + key + "\n" + certificate + "\nLicenseLifetimeDays=0\n", 0600,
         "LicenseLifetimeDays"},
    };
    for (const auto& refusal : refusals) {
        folder.Write(refusal.m_name, refusal.m_text);
        ::chmod((folder / refusal.m_name).c_str(), refusal.m_mode);
        CServerSecrets secrets;
        std::string warning;
        const CStatus read = ReadServerSecrets(folder / refusal.m_name, secrets, warning);
        EXPECT_FALSE(read.Ok()) << refusal.m_name;
        const std::string& error = read.m_detail;
        EXPECT_NE(error.find(refusal.m_message), std::string::npos) << error;
        EXPECT_NE(error.find(refusal.m_name), std::string::npos) << error;
        for (const std::string& secret : world.Secrets()) {
            EXPECT_FALSE(ShowsSecret(error, secret)) << error;
        }
        EXPECT_FALSE(ShowsSecret(error, otherKey.ToBase64())) << error;
    }
    // A certificate of another publisher's key: that publisher's key signed it.
    std::string other;
    ASSERT_TRUE(
        world.m_world.Run({PRAVOLY_CLI_PATH, "certify-license-key", "--public-key",
                           world.m_key.m_publicKey, "--config", world.m_world.Folder() / "b.ini"},
                          other));
    folder.Write("b.ini", head + key + "\n" +
                              KeyLine(other, SERVER_KEY_LICENCE_CERTIFICATE)
                                  .insert(0, std::string(SERVER_KEY_LICENCE_CERTIFICATE) + "=") +
                              "\n");
    ::chmod((folder / "b.ini").c_str(), 0600);
    CServerSecrets secrets;
    std::string warning;
    const CStatus read = ReadServerSecrets(folder / "b.ini", secrets, warning);
    EXPECT_FALSE(read.Ok());
    EXPECT_NE(read.m_detail.find("signature does not verify"), std::string::npos) << read.m_detail;
}

}  // namespace

namespace {}  // namespace

// The SQLite file removed or replaced under a running server: the licence
// request and the login answer 503, and the log names the file, until the
// server is restarted.
TEST(LicenceRequestSqlite, AFileRemovedOrReplacedUnderTheServerGives503) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    ASSERT_TRUE(World().m_error.empty()) << World().m_error;
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        CTempFolder folder;
        const std::string path = folder / "licences.db";
        CRunningServer server("sqlite:" + path);
        server.AddGrant("alice", "V1", 30, 3);
        const CDeviceKey device = NewDevice();
        ASSERT_EQ(server.Request(Body(server.Code("alice", "V1"), World().m_headerV1, "V1", device))
                      .m_status,
                  200);
        const std::string code = server.Code("alice", "V1");
        if (replace) {
            ASSERT_EQ(::system(("cp '" + path + "' '" + path + ".new'").c_str()), 0);
            ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const CPageReply licence = server.Request(Body(code, World().m_headerV1, "V1", device));
        EXPECT_EQ(licence.m_status, 503) << licence.m_body;
        EXPECT_EQ(nlohmann::json::parse(licence.m_body, nullptr, false).value("error", ""),
                  "unavailable");
        const CPageReply login = server.Page().LogIn("V1", "alice", "pw-alice");
        EXPECT_EQ(login.m_status, 503) << login.m_body;
        const std::string log = server.Log();
        EXPECT_NE(log.find("licence refused: unavailable"), std::string::npos) << log;
        EXPECT_NE(log.find("login: "), std::string::npos) << log;
        EXPECT_NE(log.find("'" + path + "' was " + (replace ? "replaced" : "removed")),
                  std::string::npos)
            << log;
    }
}

// Stopping a server whose disk fails ends with a message and status 1,
// never a signal: the database on a small file system of the test's own
// that is then filled up (its last checkpoint cannot be written), or whose
// -shm file, which the server maps, is cut short (a SIGBUS at its close
// before). Needs the right to mount (root).
TEST(LicenceRequestSqlite, StoppingOnAFailingDiskEndsWithAMessage) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    ASSERT_TRUE(World().m_error.empty()) << World().m_error;
    const struct {
        const char* m_name;
        bool m_fill;  // else the -shm file is cut short
        const char* m_words;
    } cases[] = {
        {"the disk full", true, "full"},
        {"the -shm file cut short", false, "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_name);
        CTempFolder folder;
        const std::string mount = folder.Folder("disk");
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=3m,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        const std::string path = mount + "/licences.db";
        const int port = FreeLoopbackPort();
        CChildProcess child;
        const std::vector<std::string> args{PRAVOLY_LICENCE_SERVER_PATH,
                                            "serve",
                                            "--config",
                                            World().m_world.Folder() / "server.ini",
                                            "--db",
                                            "sqlite:" + path,
                                            "--listen",
                                            "127.0.0.1:" + std::to_string(port)};
        ASSERT_TRUE(child.Start(args.front(), args, folder.Root(), folder.Folder("capture")));
        httplib::Client client("127.0.0.1", port);
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            const httplib::Result page = client.Get("/drm/drm.aspx?id=V1&dlgx=600&dlgy=400");
            up = page && page->status == 200;
            if (!up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(up);
        // Committed rows in the log, more than the room left for the
        // checkpoint that copies them into the file.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                               "FROM n WHERE i < 3000) INSERT INTO users SELECT 'user' || i, "
                               "printf('%.200c', 'x') FROM n; COMMIT",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        if (c.m_fill) {
            std::ofstream filler(mount + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) {
            }
        } else {
            ASSERT_EQ(::truncate((path + "-shm").c_str(), 0), 0);
        }
        child.Signal(SIGTERM);
        const CRunResult result = child.Wait(std::chrono::seconds(20));
        ::umount2(mount.c_str(), MNT_DETACH);
        EXPECT_EQ(result.m_termSignal, 0) << result.m_stderr;
        EXPECT_EQ(result.m_exitCode, 1) << result.m_stderr;
        EXPECT_NE(result.m_stderr.find("not closed cleanly"), std::string::npos) << result.m_stderr;
        EXPECT_NE(result.m_stderr.find(c.m_words), std::string::npos) << result.m_stderr;
        // It began on a file of its own, and said so loudly.
        EXPECT_NE(result.m_stderr.find("WARNING: the licence database '" + path +
                                       "' does not exist: creating a new, empty one"),
                  std::string::npos)
            << result.m_stderr;
    }
}

// PostgreSQL stopped under a stream of licence requests and started again:
// requests meet 503 or a lost answer meanwhile, and each is asked again, as
// a player does, until it gets its licence. Every code ends with exactly
// one licence, and every licence recorded is the one its client holds: a
// licence committed whose answer was lost is handed over on the retry.
TEST(LicenceRequestPostgres, AStoppedDatabaseLosesNoLicenceToItsClient) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    if (CPostgresServer::BinaryFolder().empty()) {
        GTEST_SKIP() << POSTGRES_MISSING;
    }
    ASSERT_TRUE(World().m_error.empty()) << World().m_error;
    CPostgresServer database;
    ASSERT_TRUE(IsOk(database.Start()));
    ASSERT_TRUE(IsOk(database.CreateDatabase("outage")));
    CRunningServer server(database.Url("outage"));
    constexpr int kClients = 8;
    constexpr int kEach = 40;
    server.AddGrant("alice", "V1", 30, kClients);
    std::vector<CDeviceKey> devices;
    std::vector<std::vector<std::string>> bodies(kClients);
    for (int c = 0; c < kClients; ++c) {
        devices.push_back(NewDevice());
        for (int i = 0; i < kEach; ++i) {
            bodies[c].push_back(
                Body(server.Code("alice", "V1", 600), World().m_headerV1, "V1", devices[c]));
        }
    }
    std::atomic<int> issued{0};
    std::atomic<int> askedAgain{0};
    std::vector<std::vector<std::string>> tokens(kClients);
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", server.Page().Port());
            client.set_read_timeout(10);
            for (const std::string& body : bodies[c]) {
                for (;;) {
                    const httplib::Result result =
                        client.Post("/license", body, "application/json");
                    if (result && result->status == 200) {
                        tokens[c].push_back(
                            nlohmann::json::parse(result->body).value("license", ""));
                        ++issued;
                        break;
                    }
                    if ((result && result->status != 503) ||
                        std::chrono::steady_clock::now() > deadline) {
                        failures[c] = result ? result->body : "no answer";
                        return;
                    }
                    ++askedAgain;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
    }
    while (issued.load() < kClients * kEach / 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(IsOk(database.Stop()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(IsOk(database.Start()));
    for (std::thread& client : clients) {
        client.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_TRUE(failure.empty()) << failure;
    }
    EXPECT_GT(askedAgain.load(), 0) << "the outage met no request";
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(server.Page().Store().ListLicences("alice", licences));
    EXPECT_EQ(licences.size(), static_cast<std::size_t>(kClients * kEach));
    std::multiset<std::string> recorded;
    for (const CLicenceRecord& licence : licences) {
        recorded.insert(licence.m_token);
    }
    std::multiset<std::string> received;
    for (const auto& some : tokens) {
        received.insert(some.begin(), some.end());
    }
    EXPECT_TRUE(recorded == received);
}
