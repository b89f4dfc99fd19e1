#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

template <class T, void (*Free)(T *)>
struct TFree {
  void operator()(T *AObject) const { Free(AObject); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;

constexpr long kDay = 24 * 60 * 60;

void Check(bool AOk, const char *AWhat) {
  if (!AOk) throw std::runtime_error(std::string("making a test certificate: ") + AWhat);
}

TKey NewKey() {
  TKey key(EVP_EC_gen("P-256"));
  Check(bool(key), "EC key");
  return key;
}

void AddExtension(X509 *ACert, X509V3_CTX &AContext, int ANid, const std::string &AValue) {
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &AContext, ANid, AValue.c_str());
  Check(ext != nullptr, AValue.c_str());
  X509_add_ext(ACert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for AKey named ACommonName; self-signed when AIssuer is none.
TCert NewCertificate(EVP_PKEY *AKey, const char *ACommonName, X509 *AIssuer, EVP_PKEY *AIssuerKey,
                     const std::string &ASubjectAltName, long AFrom, long AUntil) {
  TCert cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), AFrom);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), AUntil);
  X509_set_pubkey(cert.get(), AKey);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Corvella tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(ACommonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), AIssuer ? X509_get_subject_name(AIssuer) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, AIssuer ? AIssuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  AddExtension(cert.get(), context, NID_subject_key_identifier, "hash");
  if (AIssuer) {
    AddExtension(cert.get(), context, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), context, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), context, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), context, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), context, NID_subject_alt_name, ASubjectAltName);
  } else {
    AddExtension(cert.get(), context, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), context, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  Check(X509_sign(cert.get(), AIssuerKey, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string Pem(X509 *ACert) {
  TBio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), ACert);
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(n));
}

std::string Pem(EVP_PKEY *AKey) {
  TBio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), AKey, nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(n));
}

bool IsAddress(const std::string &AName) {
  unsigned char address[16];
  return inet_pton(AF_INET, AName.c_str(), address) == 1 ||
         inet_pton(AF_INET6, AName.c_str(), address) == 1;
}

}  // namespace

TTestCertificates MakeTestCertificates(const std::vector<std::string> &ANames, int AValidDays) {
  const TKey authorityKey = NewKey(), serverKey = NewKey();
  const TCert authority = NewCertificate(authorityKey.get(), "Corvella test authority", nullptr,
                                         authorityKey.get(), "", -kDay, 365 * kDay);
  std::string alt;
  for (const std::string &name : ANames)
    alt += (alt.empty() ? "" : ",") + std::string(IsAddress(name) ? "IP:" : "DNS:") + name;
  const long from = AValidDays < 0 ? (AValidDays - 30) * kDay : -kDay;
  const TCert server =
      NewCertificate(serverKey.get(), ANames.empty() ? "server" : ANames.front().c_str(),
                     authority.get(), authorityKey.get(), alt, from, AValidDays * kDay);
  return {Pem(authority.get()), Pem(server.get()), Pem(serverKey.get())};
}

}  // namespace testsupport
