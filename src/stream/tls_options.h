#pragma once
// How a connection to a recording server is secured. Recordings of meetings are private: a
// server on the internet sits behind TLS, and its certificate is checked against the system's
// certificate store and the host name that was asked for.

#include <QString>

struct TTlsOptions {
  // wss:// rather than ws://.
  bool Enabled = false;
  // A PEM file with one more certificate authority to trust besides the system's (a company's
  // own, or a test server's); empty for none.
  QString CaFile;
  // Accepts any certificate, for any name. Never the default: it lets anyone on the way read
  // and change the stream.
  bool Insecure = false;

  bool operator==(const TTlsOptions &) const = default;
};
