#pragma once
// Certificates made on the spot for TLS tests: a certificate authority of the test's own and a
// server certificate it signed, as PEM texts. Nothing is read from or written to the system.

#include <string>
#include <vector>

namespace testsupport {

struct TTestCertificates {
  std::string AuthorityPem;    // the authority's certificate: what a client is told to trust
  std::string CertificatePem;  // the server's certificate
  std::string KeyPem;          // the server's private key
};

// A server certificate for ANames (host names such as "localhost", or addresses such as
// "127.0.0.1"), signed by a new authority and valid from a day ago for AValidDays days; with a
// negative count it expired that many days ago.
TTestCertificates MakeTestCertificates(const std::vector<std::string> &ANames, int AValidDays = 30);

}  // namespace testsupport
