#include "fleet_monitor.h"
#include "http_client.h"
#include "http_endpoint.h"
#include "web_config.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vireo::test {
namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            out.append(buffer.data(), n);
        }
        pclose(pipe);
    }
    return out;
}

bool Have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

void Write(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

class WebConfigFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / "vireo-monitor-webconfig";
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};

TEST_F(WebConfigFiles, AFileThatIsWrongIsRefusedWithOneLineSayingWhy)
{
    Write(m_folder / "cert.pem", "-----BEGIN CERTIFICATE-----\n");
    Write(m_folder / "key.pem", "-----BEGIN PRIVATE KEY-----\n");
    const std::string hash = "$2y$05$abcdefghijklmnopqrstuu5xMBRhVi5lMG5T4CfDpPlCKRb.P8Ibu";
    struct Case
    {
        std::string yaml;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"", ""},
        {"basic_auth_users:\n  alice: " + hash + "\n", ""},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n", ""},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  min_version: TLS12\n",
         ""},
        {"tls_server_config: [1, 2\n", "is not YAML"},
        {"basic_auth_user:\n  alice: x\n", "unknown setting 'basic_auth_user'"},
        {"tls_server_config:\n  cert_file: cert.pem\n", "both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: missing.pem\n",
         "missing.pem cannot be read"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  client_auth_type: "
         "Maybe\n",
         "unknown client_auth_type 'Maybe'"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  client_auth_type: "
         "RequireAndVerifyClientCert\n",
         "needs client_ca_file"},
        {"basic_auth_users:\n  alice: secret\n", "'alice' is not a bcrypt hash"},
        {"basic_auth_users:\n  - alice\n", "not a map"},
    };
    for (const Case& c : cases) {
        Write(m_folder / "web.yml", c.yaml);
        std::string error;
        const std::optional<WebConfig> config = LoadWebConfig(m_folder / "web.yml", &error);
        EXPECT_EQ(config.has_value(), c.error.empty()) << c.yaml << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.yaml << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(LoadWebConfig(m_folder / "none.yml", &error));
    EXPECT_NE(error.find("none.yml: cannot be read"), std::string::npos) << error;
}

TEST(Passwords, CompareInConstantTimeAndRememberOnlyWhatPassed)
{
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
    if (!Have("htpasswd")) {
        GTEST_SKIP() << "htpasswd missing";
    }
    // A hash as an operator makes it ($2y$, the cost htpasswd picks).
    std::string line = Output("htpasswd -nbB alice 's3cret pass'");
    line = line.substr(0, line.find_first_of("\r\n"));
    const std::string hash = line.substr(line.find(':') + 1);
    ASSERT_EQ(hash.rfind("$2y$", 0), 0u) << line;
    PasswordCheck check({{"alice", hash}});
    EXPECT_FALSE(check.Check("alice", "s3cret"));
    EXPECT_TRUE(check.Check("alice", "s3cret pass"));
    EXPECT_TRUE(check.Check("alice", "s3cret pass")); // the remembered one
    EXPECT_FALSE(check.Check("alice", "s3cret pasS"));
    EXPECT_FALSE(check.Check("bob", "s3cret pass"));
}

// TLS and passwords on a live server, with certificates made here: the right
// password 200, a wrong one 401, plain HTTP refused, a client certificate
// required and checked when the file says so; a reload to plain HTTP.
TEST_F(WebConfigFiles, TlsAndPasswordsOnALiveServer)
{
    if (!Have("openssl") || !Have("curl") || !Have("htpasswd")) {
        GTEST_SKIP() << "openssl, curl or htpasswd missing";
    }
    const std::string dir = m_folder.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string make =
        "cd " + dir + " && openssl req -x509 " + ec +
        " -keyout ca.key -out ca.crt -subj /CN=vireo-test-ca -days 1 && "
        "openssl req " +
        ec +
        " -keyout server.key -out server.csr -subj /CN=127.241.0.3 && "
        "printf 'subjectAltName=IP:127.241.0.3' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 "
        "-extfile san.ext -out server.crt && "
        "openssl req " +
        ec +
        " -keyout client.key -out client.csr -subj /CN=scraper && "
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 "
        "-out client.crt && "
        "openssl req -x509 " +
        ec + " -keyout other.key -out other.crt -subj /CN=other -days 1";
    ASSERT_EQ(std::system((make + " > /dev/null 2>&1").c_str()), 0);
    std::string line = Output("htpasswd -nbB prometheus scrape-me");
    const std::string hash = line.substr(line.find(':') + 1, 60);
    Write(m_folder / "web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: "
                                "server.key\nbasic_auth_users:\n  prometheus: '" +
                                    hash + "'\n");
    std::string error;
    const std::optional<WebConfig> config = LoadWebConfig(m_folder / "web.yml", &error);
    ASSERT_TRUE(config) << error;

    FleetMonitor fleet(FleetOptions{});
    HttpEndpoint http(fleet);
    ASSERT_TRUE(http.Bind("127.241.0.3", 0, &error)) << error;
    ASSERT_TRUE(http.Start(*config, &error)) << error;
    const std::string url = "https://127.241.0.3:" + std::to_string(http.Port()) + "/metrics";
    auto curl = [&](const std::string& options) {
        return Output("curl -s -o /dev/null -w '%{http_code}' --max-time 5 --cacert " + dir +
                      "/ca.crt " + options + " " + url);
    };
    EXPECT_EQ(curl("-u prometheus:scrape-me"), "200");
    EXPECT_EQ(curl("-u prometheus:scrape-you"), "401");
    EXPECT_EQ(curl("-u nobody:scrape-me"), "401");
    EXPECT_EQ(curl(""), "401");
    EXPECT_EQ(
        Http(http.Port(), {.path = "/healthz", .timeout = std::chrono::seconds(3)}, "127.241.0.3")
            .status,
        0); // plain HTTP gets no answer

    // Client certificates: one signed by the CA passes, none or another fails.
    Write(m_folder / "web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: "
                                "server.key\n  client_auth_type: RequireAndVerifyClientCert\n  "
                                "client_ca_file: ca.crt\n");
    const std::optional<WebConfig> verified = LoadWebConfig(m_folder / "web.yml", &error);
    ASSERT_TRUE(verified) << error;
    ASSERT_TRUE(http.ApplyWebConfig(*verified, &error)) << error;
    EXPECT_EQ(curl("--cert " + dir + "/client.crt --key " + dir + "/client.key"), "200");
    EXPECT_NE(curl("--cert " + dir + "/other.crt --key " + dir + "/other.key"), "200");
    EXPECT_NE(curl(""), "200");

    // A certificate TLS cannot use keeps the running configuration.
    WebConfig broken = *verified;
    broken.keyPem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    EXPECT_FALSE(http.ApplyWebConfig(broken, &error));
    EXPECT_EQ(curl("--cert " + dir + "/client.crt --key " + dir + "/client.key"), "200");

    // Back to plain HTTP on the same port.
    ASSERT_TRUE(http.ApplyWebConfig(WebConfig{}, &error)) << error;
    EXPECT_EQ(Http(http.Port(), {.path = "/healthz"}, "127.241.0.3").status, 200);
    http.Stop();
}

} // namespace
} // namespace vireo::test
