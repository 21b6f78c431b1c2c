#pragma once
// Plain-text mail over SMTP on libcurl: STARTTLS always required with certificate and
// host checks, MIME attachments, header values cleaned and RFC 2047-encoded, bounded
// time-outs. One connection per message; nothing is queued or retried.
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SmtpMailbox {
  std::string name;    // display name, UTF-8; may be empty
  std::string address; // addr-spec
};

struct SmtpAttachment {
  std::filesystem::path path;
  std::string contentType = "application/octet-stream";
};

struct SmtpMessage {
  SmtpMailbox from;
  std::vector<SmtpMailbox> to; // every one gets the mail; all are listed in To:
  std::string subject;         // UTF-8
  std::string body;            // UTF-8 plain text, CRLF line ends
  std::vector<SmtpAttachment> attachments;
};

struct SmtpServer {
  std::string host;
  int port = 587;
  std::string user;
  std::string password; // never logged, never put in an error text
  std::string caFile;   // extra trust beside the system's; empty: system trust only
};

// Sends one message. False with a French text saying why (transport, TLS, login, refusal
// of a recipient, time-out); the text never holds the password. When `abandon` is given
// and becomes true, the transfer stops within about a second and fails.
bool SmtpSend(const SmtpServer& server, const SmtpMessage& message, std::string& error,
              const std::atomic<bool>* abandon = nullptr);

// A header value with CR, LF and every other control character removed.
std::string SmtpCleanHeaderValue(std::string_view value);
// An unstructured header value (Subject): cleaned, then RFC 2047 encoded-words
// ("=?UTF-8?B?...?=", folded) when it holds a non-ASCII character or a word too long to
// fold, as is otherwise.
std::string SmtpEncodeHeaderText(std::string_view value);
// "Name" <address>, the name quoted or RFC 2047-encoded as needed; <address> alone when
// the name is empty.
std::string SmtpFormatMailbox(const SmtpMailbox& mailbox);
// A whole header line ("Name: value") folded before blanks (RFC 5322) so that no line
// goes past 78 characters where a blank allows it; folds already there are kept.
std::string SmtpFoldHeader(std::string_view header);
// Whether an address can go on the SMTP envelope: not empty, no blank, control
// character, angle bracket, quote or comma, one at sign with text on both sides.
bool SmtpAddressUsable(std::string_view address);

// Connect time-out and low-speed window of the transport (30 s and 60 s under 1 byte/s).
// Tests that talk to a silent peer shorten them; production never calls this.
void SetSmtpTimeoutsForTests(long connectSeconds, long lowSpeedSeconds);
// The connect time-out alone, in milliseconds, for tests that must not wait whole seconds.
void SetSmtpConnectTimeoutMsForTests(long connectMs);
void ClearSmtpTimeoutsForTests();

} // namespace qv
