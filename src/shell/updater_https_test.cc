// The updater against a real HTTPS server on the loopback interface, its
// certificate issued by an authority made for this test alone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "shell/updater.h"
#include "shell/updater_test_support.h"
#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

namespace fs = std::filesystem;
using updater::testing::bundle_entries;
using updater::testing::make_signing_key;
using updater::testing::make_tar_gz;
using updater::testing::sign;
using updater::testing::SigningKey;

// Lets Key release its OpenSSL object on each way out of a scope; CertFree does the same for Cert.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds the extension from OpenSSL's text form. The context carries both certificates because
// "hash" is computed from the subject's public key and "keyid" is taken from the issuer, so those
// must be filled in before the call. It returns void because ASSERT_NE leaves the function with a
// plain return.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  // X509_add_ext stores a copy, at the end for position -1, so the extension made here still has
  // to be freed.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `name`, signed by `issuer` (itself when none).
Cert issue(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The validity starts an hour in the past, so a small clock step can't make the certificate not
  // yet valid, and ends a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // With no issuer the certificate acts as its own signer. Its subject name must be set by then,
  // since the issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers all the fields and extensions set above; a
  // later change would invalidate it.
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

// Writes whichever of the two is given, and a null one is left out. The key is written without a
// cipher, so the server can load it without a passphrase.
void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  if (cert != nullptr) PEM_write_X509(file, cert);
  if (key != nullptr) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

// An HTTPS server on 127.0.0.1 with a fresh authority ("authority.pem")
// and a server certificate it issued, all under `folder`.
class LoopbackServer {
 public:
  // The order matters: the PEM files must be on disk before SSLServer is built from their paths,
  // and the port is bound here, not on the thread, so that url() gives the right port as soon as
  // the constructor returns. The keys and certificates can be freed at the end because the server
  // works from the files.
  explicit LoopbackServer(const fs::path& folder) {
    Key authority_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    Cert authority =
        issue(authority_key.get(), "Velmo test authority", nullptr, authority_key.get(), 1);
    // The serial differs from the authority's 1, as two certificates from one issuer must not
    // share a number.
    Cert server = issue(server_key.get(), "127.0.0.1", authority.get(), authority_key.get(), 2);
    authority_pem_ = folder / "authority.pem";
    write_pem(authority_pem_, authority.get(), nullptr);
    write_pem(folder / "server.pem", server.get(), nullptr);
    write_pem(folder / "server-key.pem", nullptr, server_key.get());
    server_ = std::make_unique<httplib::SSLServer>((folder / "server.pem").c_str(),
                                                   (folder / "server-key.pem").c_str());
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  // The thread uses server_, so it must have finished before the members go. Stopping comes first
  // because the join waits for the listening loop to end.
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }

  httplib::SSLServer& server() { return *server_; }
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  const fs::path& authority_pem() const { return authority_pem_; }

 private:
  fs::path authority_pem_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// Sets up an installed 1.2.0 bundle on disk and a server offering 1.3.0 as a signed archive. The
// handlers run on the server's threads, hence the atomic counters; the key and archive they read
// don't change after construction.
class UpdaterHttpsTest : public ::testing::Test {
 protected:
  UpdaterHttpsTest() {
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    scratch_.write("apps/Velmo.app/Contents/MacOS/velmo", "old binary");
    scratch_.write("apps/Velmo.app/Contents/Info.plist", updater::testing::info_plist("1.2.0"));
    // The manifest is put together per request, with the address of the bound port and a signature
    // over the very bytes the other handler serves. The release is listed under native_target(),
    // so the updater finds an entry for whichever machine runs the test.
    loopback_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_requests_;
      nlohmann::json release = {{"url", loopback_.url("/velmo.tar.gz")},
                                {"signature", sign(key_, archive_)}};
      res.set_content(
          nlohmann::json{{"version", "1.3.0"},
                         {"notes", ""},
                         {"pub_date", "2026-12-01T00:00:00Z"},
                         {"platforms", {{std::string(updater::native_target()), release}}}}
              .dump(),
          "application/json");
    });
    loopback_.server().Get("/velmo.tar.gz",
                           [this](const httplib::Request&, httplib::Response& res) {
                             ++archive_requests_;
                             res.set_content(archive_, "application/gzip");
                           });
  }

  std::unique_ptr<updater::Fetcher> fetcher(bool trusted = true) {
    updater::HttpsOptions options;
    // Without this the option stays empty and the system's authorities apply, which don't know the
    // one made for the test.
    if (trusted) options.trusted_authority_for_tests = loopback_.authority_pem();
    return updater::make_https_fetcher(options);
  }

  // Declared first because bundle_ and loopback_ are both built from its path, and destroyed last,
  // after the server has stopped.
  velmo::testing::ScratchFolder scratch_;
  fs::path bundle_ = scratch_.path() / "apps" / "Velmo.app";
  SigningKey key_ = make_signing_key();
  std::string archive_ = make_tar_gz(bundle_entries("1.3.0", "new binary"));
  LoopbackServer loopback_{scratch_.path()};
  std::atomic<int> manifest_requests_{0};
  std::atomic<int> archive_requests_{0};
};

TEST_F(UpdaterHttpsTest, ChecksDownloadsVerifiesAndInstallsOverHttps) {
  Updater updater(UpdaterSetup{
      .config = {.endpoint = loopback_.url("/latest.json"),
                 .public_key = key_.configured(),
                 .running_version = "1.2.0"},
      .fetcher = fetcher(),
      .executable = bundle_ / "Contents" / "MacOS" / "velmo",
  });
  UpdateState state;
  // All three checks share one UpdateState. The first downloads and installs; the other two must
  // give the same answer from what is remembered, which the counts of 1 below confirm.
  for (int i = 0; i < 3; ++i) {
    auto status = updater.check(state);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(status->to_json().dump(), R"({"state":"ready","version":"1.3.0"})");
  }
  EXPECT_EQ(manifest_requests_, 1);
  EXPECT_EQ(archive_requests_, 1);
  // The bundle was replaced in place: the same paths that held "old binary" and 1.2.0 now hold the
  // archive's contents.
  EXPECT_EQ(scratch_.read("apps/Velmo.app/Contents/MacOS/velmo"), "new binary");
  EXPECT_EQ(scratch_.read("apps/Velmo.app/Contents/Info.plist"),
            updater::testing::info_plist("1.3.0"));
}

TEST_F(UpdaterHttpsTest, TheFetcherSpeaksOnlyHttpsToServersItTrusts) {
  struct Case {
    std::string name;
    bool trusted;
    std::string url;
    std::size_t max_bytes;
    std::string outcome;
  };
  const std::string plain_http = "http://127.0.0.1:1/latest.json";
  // Rows for the archive's address differ from "trusted" in one value each, the limit of 10 bytes
  // or the missing authority, so that value alone explains the failure. "missing" expects 404 and
  // not "failed", because a status from the server is an answer whatever it says.
  const Case cases[] = {
      {"trusted", true, loopback_.url("/velmo.tar.gz"), 1 << 20, "200"},
      {"missing", true, loopback_.url("/nothing"), 1 << 20, "404"},
      {"too long", true, loopback_.url("/velmo.tar.gz"), 10, "failed"},
      {"unknown authority", false, loopback_.url("/velmo.tar.gz"), 1 << 20, "failed"},
      {"plain http", true, plain_http, 1 << 20, "failed"},
  };
  for (const Case& c : cases) {
    auto answer = fetcher(c.trusted)->get(c.url, c.max_bytes);
    // Reduces the answer to its status code or "failed"; the error text goes only into the
    // message, as its wording is libcurl's.
    EXPECT_EQ(answer ? std::to_string(answer->status) : "failed", c.outcome)
        << c.name << (answer ? "" : ": " + answer.error());
  }
}

}  // namespace
}  // namespace velmo::shell
