// The texts the server takes from people and settings: user names and
// video IDs, database URLs as messages show them, and the [SERVER]
// settings of the login limits and the proxies.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/LicenceDatabase.h"
#include "server/LicencePage.h"
#include "server/ServerSettings.h"
#include "server/ServerText.h"
#include "tests/support/TestFiles.h"

namespace {

// The UTF-8 of one code point.
std::string Utf8(unsigned int c) {
    std::string text;
    if (c < 0x80) {
        text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        text.push_back(static_cast<char>(0xc0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        text.push_back(static_cast<char>(0xe0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        text.push_back(static_cast<char>(0xf0 | (c >> 18)));
        text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
    return text;
}

}  // namespace

TEST(ServerText, NamesAndVideoIdsRefuseControlFormatAndSpaceCharacters) {
    // Controls (Cc), format characters (Cf) and separators (Zs, Zl, Zp).
    const unsigned int refused[] = {
        0x00,   0x09,   0x1f,    0x7f,    0x85,    0x9f,    0xad,    0x600,   0x61c,
        0x180e, 0x200b, 0x200d,  0x200e,  0x202a,  0x202e,  0x2060,  0x2066,  0x206f,
        0xfeff, 0xfff9, 0xa0,    0x1680,  0x2000,  0x200a,  0x2028,  0x2029,  0x202f,
        0x205f, 0x3000, 0x110bd, 0x13430, 0x1d173, 0xe0001, 0xe0020, 0xe007f,
    };
    for (const unsigned int c : refused) {
        const std::string inside = "al" + Utf8(c) + "ice";
        EXPECT_FALSE(CheckUserName(inside).Ok()) << std::hex << c;
        EXPECT_FALSE(CheckUserName(Utf8(c) + "alice").Ok()) << std::hex << c;
        EXPECT_FALSE(CheckVideoId("VID" + Utf8(c) + "1").Ok()) << std::hex << c;
    }
    const CStatus spaced = CheckUserName("al ice");
    EXPECT_FALSE(spaced.Ok());
    EXPECT_EQ(spaced.m_detail, "a user name is UTF-8 text without blanks or control characters");
    // The plain space is part of a video ID, as publishers name them.
    EXPECT_TRUE(CheckVideoId("VID 1/二").Ok());

    // Letters of every script, marks and symbols stay.
    const char* const accepted[] = {"alice",
                                    "张伟",
                                    "Zoë",
                                    "e\xcc\x81t\xc3\xa9",
                                    "a.b-c_d@e",
                                    "\xf0\x9f\x8e\xac",
                                    "\xd8\xa3\xd8\xad\xd9\x85\xd8\xaf"};
    for (const char* text : accepted) {
        const CStatus name = CheckUserName(text);
        EXPECT_TRUE(name.Ok()) << text << ": " << name.m_detail;
        const CStatus id = CheckVideoId(text);
        EXPECT_TRUE(id.Ok()) << text << ": " << id.m_detail;
    }
    // Not UTF-8: a lone continuation byte, an overlong '/', a surrogate.
    for (const char* text : {"a\x80", "\xc0\xaf", "\xed\xa0\x80"}) {
        EXPECT_FALSE(CheckUserName(text).Ok()) << text;
        EXPECT_FALSE(CheckVideoId(text).Ok()) << text;
    }
}

TEST(ServerText, ADatabaseUrlIsShownWithoutItsSecrets) {
    const struct {
        const char* m_url;
        const char* m_shown;
    } cases[] = {
        {"sqlite:/var/lib/pravoly/licences.db", "sqlite:/var/lib/pravoly/licences.db"},
        {"postgresql://pravoly@db.example.com/pravoly",
         "postgresql://pravoly@db.example.com/pravoly"},
        {"postgresql://db.example.com:5432/pravoly", "postgresql://db.example.com:5432/pravoly"},
        {"postgresql://u:s3cret@h/db", "postgresql://u:***@h/db"},
        {"postgres://u:s3cret@h:5432/db", "postgres://u:***@h:5432/db"},
        {"postgresql://u:p%40ss@h1,h2/db", "postgresql://u:***@h1,h2/db"},
        {"postgresql://u:a?b@h/db", "postgresql://u:***@h/db"},
        {"postgresql://u:a/b@h/db", "postgresql://u:***@h/db"},
        {"postgresql://h/db?password=s3cret", "postgresql://h/db?password=***"},
        {"postgresql://h/db?sslmode=require&sslpassword=s3cret&x=1",
         "postgresql://h/db?sslmode=require&sslpassword=***&x=1"},
        {"postgresql://h/db?user=u&password=s3cret&password=again",
         "postgresql://h/db?user=u&password=***&password=***"},
        {"postgresql://h/db?pass%77ord=s3cret", "postgresql://h/db?pass%77ord=***"},
        {"postgresql://h/db?application_name=a@b", "postgresql://h/db?application_name=a@b"},
        {"postgresql://u:pw@h/db?password=s3cret", "postgresql://u:***@h/db?password=***"},
        {"host=h password=s3cret dbname=db", "host=h password=*** dbname=db"},
        {"host=h password = s3cret", "host=h password = ***"},
        {"password='a sec\\'ret' host=h", "password=*** host=h"},
        {"host=h sslpassword=s3cret", "host=h sslpassword=***"},
        {"host=h password='never ended", "host=h password=***"},
        {"host=h password", "host=h password"},
        {"host=h password s3cret", "host=h password ***"},
        {"passfile=/home/u/.pgpass host=h", "passfile=/home/u/.pgpass host=h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedactStoreUrl(c.m_url), c.m_shown) << c.m_url;
    }
    // What libpq says of a URL it cannot read may quote the password.
    EXPECT_EQ(RedactStoreSecrets("postgresql://u:p%zzss@h/db",
                                 "invalid percent-encoded token: \"p%zzss\""),
              "invalid percent-encoded token: \"***\"");
    EXPECT_EQ(RedactStoreSecrets("postgresql://u:p%41ss@h/db", "pAss and p%41ss"), "*** and ***");
}

// Opening a URL that is not a database says so without its password.
TEST(ServerText, AStoreThatCannotBeOpenedKeepsTheUrlsPasswordOut) {
    for (const std::string url :
         {"mysql://u:s3cret@h/db", "host=h password=s3cret", "postgresql://u:s3%zzcret@h/db",
          "postgresql://u:s3cret@127.0.0.1:1/db?connect_timeout=1&sslpassword=s3cret"}) {
        std::unique_ptr<ILicenceDatabase> store;
        const CStoreStatus status = OpenLicenceDatabase(url, {}, store);
        EXPECT_FALSE(status.Ok()) << url;
        EXPECT_EQ(Describe(status).find("s3"), std::string::npos) << Describe(status);
    }
}

TEST(ServerText, TheServerSectionNamesTheSettingThatIsWrong) {
    CTempFolder folder;
    const std::string path = folder / "server.ini";
    CAddressSet proxies;
    CStatus read;

    folder.Write("server.ini", "[SERVER]\r\nTrustedProxies=10.0.0.0/8, 192.0.2.1 ::1\r\n");
    read = ReadTrustedProxies(path, proxies);
    ASSERT_TRUE(read.Ok()) << read.m_detail;
    EXPECT_TRUE(proxies.Contains("10.9.8.7"));
    EXPECT_FALSE(proxies.Contains("127.0.0.1"));

    folder.Write("server.ini", "[SERVER]\r\nTrustedProxies=10.0.0.0/8 proxy.example.com\r\n");
    read = ReadTrustedProxies(path, proxies);
    EXPECT_FALSE(read.Ok());
    EXPECT_NE(read.m_detail.find("TrustedProxies"), std::string::npos) << read.m_detail;
    EXPECT_NE(read.m_detail.find("proxy.example.com"), std::string::npos) << read.m_detail;

    folder.Write("server.ini", "[SERVER]\r\nLoginFailuresPerUser=5\r\n");
    CAddressSet loopback = CAddressSet::Loopback();
    read = ReadTrustedProxies(path, loopback);
    ASSERT_TRUE(read.Ok());
    EXPECT_TRUE(loopback.Contains("127.0.0.1"));

    CLoginLimits limits;
    folder.Write("server.ini",
                 "[SERVER]\r\nLoginFailuresPerUserPerHour=40\r\nLoginDelayCeilingSeconds=20\r\n");
    read = ReadLoginLimits(path, limits);
    ASSERT_TRUE(read.Ok()) << read.m_detail;
    EXPECT_EQ(limits.m_failuresPerUserLong, 40);
    EXPECT_EQ(limits.m_delayCeilingSeconds, 20);
    EXPECT_EQ(limits.m_failuresPerUser, 5);
    folder.Write("server.ini", "[SERVER]\r\nLoginFailuresPerUserPerHour=-1\r\n");
    read = ReadLoginLimits(path, limits);
    EXPECT_FALSE(read.Ok());
    EXPECT_NE(read.m_detail.find("LoginFailuresPerUserPerHour"), std::string::npos)
        << read.m_detail;
}

TEST(ServerText, AFormSecretIsReadLikeTheOtherSecretsAndNeverShown) {
    CTempFolder folder;
    const std::string path = folder / "server.ini";
    const std::string base =
        "[CONFIG]\r\nKeySeed=Zq0123456789abcdefghijABCDEFGHIJ01234567\r\n"
        "PublicKey=MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=\r\n[SERVER]\r\n";
    CServerSecrets secrets;
    CStatus read;
    std::string warning;

    const std::string secret = "Wk3v9GqB1s7xT0pLmN4cR8yH2dF6jA5eU=";
    folder.Write("server.ini", base + "FormTokenSecret=" + secret + "\r\n");
    ::chmod(path.c_str(), 0600);
    read = ReadServerSecrets(path, secrets, warning);
    ASSERT_TRUE(read.Ok()) << read.m_detail;
    EXPECT_EQ(secrets.m_formTokenSecret, secret);

    // Readable by others: refused, naming the key and not the value.
    ::chmod(path.c_str(), 0644);
    read = ReadServerSecrets(path, secrets, warning);
    EXPECT_FALSE(read.Ok());
    EXPECT_NE(read.m_detail.find("FormTokenSecret"), std::string::npos) << read.m_detail;
    EXPECT_EQ(read.m_detail.find(secret), std::string::npos);
    ::chmod(path.c_str(), 0600);

    for (const std::string& bad : {std::string("short-secret"), std::string(40, 'a') + " b"}) {
        folder.Write("server.ini", base + "FormTokenSecret=" + bad + "\r\n");
        ::chmod(path.c_str(), 0600);
        read = ReadServerSecrets(path, secrets, warning);
        EXPECT_FALSE(read.Ok()) << bad;
        EXPECT_NE(read.m_detail.find("FormTokenSecret"), std::string::npos) << read.m_detail;
        EXPECT_EQ(read.m_detail.find(bad), std::string::npos) << read.m_detail;
    }

    folder.Write("server.ini", base);
    CServerSecrets none;
    read = ReadServerSecrets(path, none, warning);
    ASSERT_TRUE(read.Ok()) << read.m_detail;
    EXPECT_TRUE(none.m_formTokenSecret.empty());
}

TEST(ServerText, APaymentSecretIsReadLikeTheOtherSecretsAndNeverShown) {
    CTempFolder folder;
    const std::string path = folder / "server.ini";
    const std::string base =
        "[CONFIG]\r\nKeySeed=Zq0123456789abcdefghijABCDEFGHIJ01234567\r\n"
        "PublicKey=MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=\r\n[SERVER]\r\n";
    CServerSecrets secrets;
    CStatus read;
    std::string warning;

    // The provider's secret as text, blanks inside and non-ASCII letters
    // kept; the blanks at the ends of a value are the settings file's.
    for (const std::string& secret :
         {std::string("sixteen bytes!!!"), std::string("商户密钥 with a blank 9f3a"),
          std::string(200, 'k')}) {
        folder.Write("server.ini", base + "PaymentNotifySecret=  " + secret + " \r\n");
        ::chmod(path.c_str(), 0600);
        read = ReadServerSecrets(path, secrets, warning);
        ASSERT_TRUE(read.Ok()) << read.m_detail;
        EXPECT_EQ(secrets.m_paymentNotifySecret, secret);
    }

    const std::string secret = "a secret the provider holds too";
    folder.Write("server.ini", base + "PaymentNotifySecret=" + secret + "\r\n");
    ::chmod(path.c_str(), 0640);
    read = ReadServerSecrets(path, secrets, warning);
    EXPECT_FALSE(read.Ok());
    EXPECT_NE(read.m_detail.find("PaymentNotifySecret"), std::string::npos) << read.m_detail;
    EXPECT_NE(read.m_detail.find("chmod 600"), std::string::npos) << read.m_detail;
    EXPECT_EQ(read.m_detail.find(secret), std::string::npos);

    for (const std::string& bad :
         {std::string("fifteen bytes!!"), std::string("sixteen\x01bytes!!!"),
          std::string("sixteen\x7f"
                      "bytes!!!"),
          std::string("sixteen bytes \xff\xfe")}) {
        folder.Write("server.ini", base + "PaymentNotifySecret=" + bad + "\r\n");
        ::chmod(path.c_str(), 0600);
        read = ReadServerSecrets(path, secrets, warning);
        EXPECT_FALSE(read.Ok()) << bad;
        EXPECT_NE(read.m_detail.find("PaymentNotifySecret"), std::string::npos) << read.m_detail;
        EXPECT_EQ(read.m_detail.find(bad), std::string::npos) << read.m_detail;
    }

    // Without it the server takes no notifications.
    folder.Write("server.ini", base);
    ::chmod(path.c_str(), 0644);
    CServerSecrets none;
    read = ReadServerSecrets(path, none, warning);
    ASSERT_TRUE(read.Ok()) << read.m_detail;
    EXPECT_TRUE(none.m_paymentNotifySecret.empty());
}

// docs/licence-protocol.md, section 3: the hand-over page's link for the
// document's code and video ID is the document's example, and a client
// that runs no script gets the address by undoing the HTML escaping of its
// href.
TEST(ServerText, TheHandOverLinkIsTheDocumentsExample) {
    const std::string doc = ReadFileText(PRAVOLY_PROTOCOL_DOC);
    const std::string marker = "video `V1001` the link is";
    const std::size_t at = doc.find(marker);
    ASSERT_NE(at, std::string::npos) << PRAVOLY_PROTOCOL_DOC;
    const std::size_t codeAt = doc.rfind("For code `", at) + 10;
    const std::string code = doc.substr(codeAt, doc.find('`', codeAt) - codeAt);
    const std::size_t linkAt = doc.find("    <a id=\"handover\"", at);
    ASSERT_NE(linkAt, std::string::npos);
    const std::string link = doc.substr(linkAt + 4, doc.find('\n', linkAt) - linkAt - 4);

    const std::string address = HandOverUrl(code, "V1001");
    const std::string page = RenderHandOverPage({"V1001", 0, 0, {}}, address, "nonce");
    EXPECT_NE(page.find(link), std::string::npos) << page;
    EXPECT_NE(page.find("location.replace(document.getElementById(\"handover\").href)"),
              std::string::npos);
    // The plain address the document gives is the href unescaped.
    const std::string href = "href=\"";
    std::string unescaped = link.substr(link.find(href) + href.size());
    unescaped = unescaped.substr(0, unescaped.find('"'));
    for (std::size_t amp; (amp = unescaped.find("&amp;")) != std::string::npos;) {
        unescaped.replace(amp, 5, "&");
    }
    EXPECT_EQ(unescaped, address);
    EXPECT_NE(doc.find("`" + address + "`"), std::string::npos) << address;
}
