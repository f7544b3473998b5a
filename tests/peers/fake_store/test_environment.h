#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fake_store {

// A further server certificate: its file name, "ca" or "rogue_ca" as issuer, and its subject
// alternative names ("DNS:a.example,DNS:*.b.example").
struct LeafCertificate {
    std::string name;
    std::string issuer;
    std::string names;
};

// Certificates made for this process by tests/peers/test_ca/make_test_ca.sh.
class TestCa {
  public:
    explicit TestCa(const std::vector<LeafCertificate>& leaves = {});

    std::string CaFile() const { return dir.File("ca.pem"); }
    std::string ServerCert() const { return dir.File("server.pem"); }
    std::string ServerKey() const { return dir.File("server.key"); }
    // Signed by the trusted CA for a name no client asks for.
    std::string OtherHostCert() const { return dir.File("other.pem"); }
    std::string OtherHostKey() const { return dir.File("other.key"); }
    // Names localhost and 127.0.0.1, signed by a CA that nobody trusts.
    std::string RogueCert() const { return dir.File("rogue.pem"); }
    std::string RogueKey() const { return dir.File("rogue.key"); }
    std::string RogueCaFile() const { return dir.File("rogue_ca.pem"); }
    // One of the further leaves.
    std::string LeafCert(const std::string& name) const { return dir.File(name + ".pem"); }
    std::string LeafKey(const std::string& name) const { return dir.File(name + ".key"); }

    // Points OpenSSL's default trust anchors of this process at the test CA.
    void TrustInThisProcess() const;

  private:
    test_support::TempFolder dir;
};

// Gives this process its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR inside `dir`.
void UsePrivateUserFolders(const test_support::TempFolder& dir);

// Writes `size` bytes of a repeating, position-dependent pattern.
void WritePatternFile(const std::string& path, std::size_t size);
std::string ReadWholeFile(const std::string& path);

}  // namespace fake_store
