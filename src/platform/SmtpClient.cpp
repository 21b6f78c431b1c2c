#include "platform/SmtpClient.h"

#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/TexteErreurCurl.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace qv {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedSeconds = 60;
constexpr long kLowSpeedBytesPerSecond = 1;

long gConnectTimeoutMs = kConnectTimeoutSeconds * 1000;
long gLowSpeedTime = kLowSpeedSeconds;

// Stops the transfer once the caller gave the send up.
int AbandonCallback(void* AAbandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(AAbandon)->load(std::memory_order_acquire) ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

void GlobalInit() {
  // libcurl wants its global set-up done before any handle exists; the once_flag makes concurrent
  // first sends wait for a single initialisation.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Append(SlistPtr& list, const std::string& line) {
  // For a non-empty list libcurl returns the same head, so the pointer is released before the
  // reset, which would otherwise free the list just extended. On null the old list is untouched
  // and still owned.
  curl_slist* l = curl_slist_append(list.get(), line.c_str());
  if (!l) return false;
  (void)list.release();
  list.reset(l);
  return true;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t SequenceLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  // C0, C1 and F8 upwards, like a lone continuation byte, count as one byte, so the caller still
  // advances on malformed text.
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

// RFC 2047 B-encoded words of at most 75 characters, never cutting a character and
// preferably cut after a blank, folded onto continuation lines.
std::string EncodedWords(std::string_view s) {
  constexpr std::size_t kMaxBytes = 45; // 60 base64 characters + 12 of framing
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t end = i, afterBlank = i;
    while (end < s.size()) {
      std::size_t len = SequenceLength(static_cast<unsigned char>(s[end]));
      if (end + len > s.size()) len = s.size() - end;
      // Fifty letters without a blank give words of 45 and 5 bytes; with a blank as the 41st byte,
      // the first word takes 41 bytes and the next one starts on a letter.
      if (end + len - i > kMaxBytes && end > i) {
        if (afterBlank > i) end = afterBlank;
        break;
      }
      end += len;
      // The blank stays inside the encoded word because decoders drop white space between adjacent
      // encoded words.
      if (s[end - 1] == ' ') afterBlank = end;
    }
    const QByteArray chunk(s.data() + i, qsizetype(end - i));
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + chunk.toBase64().toStdString() + "?=";
    i = end;
  }
  return out;
}

// A word that could not be folded within a line travels as encoded words, which fold.
// A display name keeps its readable quoted form up to a word that would break the
// 998-character limit of a line; a subject is encoded past the 78 characters advised.
bool HasLongWord(std::string_view s, std::size_t AMaxWord) {
  std::size_t run = 0;
  for (char c : s) {
    run = c == ' ' ? 0 : run + 1;
    if (run > AMaxWord) return true;
  }
  return false;
}
constexpr std::size_t kMaxWordPhrase = 900;
// After "Subject: ", 9 characters, a 60-byte word still ends at column 69, within the 78; a word
// of 61 bytes causes encoding.
constexpr std::size_t kMaxWordText = 60;

std::string QuotedPhrase(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A display name: the ASCII words before and after the first and last non-ASCII word stay
// readable as quoted strings; only the words in between are encoded.
std::string EncodePhrase(const std::string& name) {
  // Tested before the ASCII case because an ASCII word of 901 bytes must be encoded too: in quotes
  // it would offer no place to fold.
  if (HasLongWord(name, kMaxWordPhrase)) return EncodedWords(name);
  if (IsAscii(name)) return QuotedPhrase(name);
  const std::vector<std::string> words = Split(name, ' ');
  // first starts one past the end as a not-found mark. The ASCII return above ensures that the
  // loop finds at least one word, so last + 1 stays within range.
  std::size_t first = words.size(), last = 0;
  for (std::size_t k = 0; k < words.size(); ++k)
    if (!IsAscii(words[k])) {
      if (first == words.size()) first = k;
      last = k;
    }
  const auto join = [&words](std::size_t from, std::size_t to) {
    return Join(std::vector<std::string>(words.begin() + std::ptrdiff_t(from), words.begin() + std::ptrdiff_t(to)),
                " ");
  };
  std::string out;
  // "Pôle du Marché Sud" gives first 0 and last 2: the prefix is empty, "Pôle du Marché" is
  // encoded as one run and "Sud" follows in quotes.
  const std::string prefix = join(0, first), suffix = join(last + 1, words.size());
  if (!prefix.empty()) out += QuotedPhrase(prefix) + " ";
  out += EncodedWords(join(first, last + 1));
  if (!suffix.empty()) out += " " + QuotedPhrase(suffix);
  return out;
}

std::string DomainOf(std::string_view address) {
  const auto at = address.rfind('@');
  std::string d = at == std::string_view::npos ? std::string("localhost") : std::string(address.substr(at + 1));
  return d.empty() ? std::string("localhost") : d;
}

// RFC 5322 date in English whatever the locale.
std::string MailDate(const QDateTime& t) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate d = t.date();
  const QTime h = t.time();
  // Minutes east of UTC. The sign is split off so that division and remainder work on a positive
  // number: -19800 seconds is -330 minutes and prints as -0530.
  const int offset = t.offsetFromUtc() / 60;
  const int absOffset = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[d.dayOfWeek() - 1], d.day(),
                kMonths[d.month() - 1], d.year(), h.hour(), h.minute(), h.second(), offset < 0 ? '-' : '+',
                absOffset / 60, absOffset % 60);
  return buf;
}

std::string RandomHex(int bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    const quint32 v = QRandomGenerator::system()->generate();
    out += kHex[(v >> 4) & 0xF];
    out += kHex[v & 0xF];
  }
  return out;
}

// The host is pasted into a URL, where a character such as / or @ would change the meaning, so
// only letters, digits, dot, hyphen and colon pass. The colon serves IPv6 addresses, which
// SmtpSend puts in brackets.
bool HostUsable(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string FileNamePart(const std::filesystem::path& p) {
  std::string name = SmtpCleanHeaderValue(p.filename().string());
  std::string out;
  for (char c : name)
    if (c != '"' && c != '\\') out += c;
  return out.empty() ? std::string("piece-jointe") : out;
}

} // namespace

// Removing CR and LF keeps a value on its own header line: "A", CR, LF, "Bcc: b" becomes "ABcc:
// b". Tabs go too, with no space in their place.
std::string SmtpCleanHeaderValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < value.size()) {
      const unsigned char n = static_cast<unsigned char>(value[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        // Skips the second byte as well, since it would be broken UTF-8 on its own; C2 A0 and
        // above go through whole.
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string SmtpEncodeHeaderText(std::string_view value) {
  const std::string clean = SmtpCleanHeaderValue(value);
  return IsAscii(clean) && !HasLongWord(clean, kMaxWordText) ? clean : EncodedWords(clean);
}

std::string SmtpFoldHeader(std::string_view header) {
  constexpr std::size_t kMaxLine = 78;
  const std::size_t colon = header.find(':');
  // First index where a fold may go: in "Subject: x" the colon is at 7, so the blank at 8 is
  // excluded and folding starts at 9.
  const std::size_t firstFold = colon == std::string_view::npos ? 0 : colon + 2;
  std::string out;
  std::size_t lineStart = 0, blank = std::string::npos;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (c == '\r' && i + 1 < header.size() && header[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      lineStart = out.size();
      blank = std::string::npos;
      continue;
    }
    // A blank may fold, except the one that starts a continuation line or follows the name.
    if ((c == ' ' || c == '\t') && out.size() > lineStart && i >= firstFold) blank = out.size();
    out += c;
    // Runs after each character, so the 79th triggers a fold at the last blank seen. A line
    // without one grows past 78 until a blank arrives, which is then folded at once.
    if (out.size() - lineStart > kMaxLine && blank != std::string::npos) {
      out.insert(blank, "\r\n");
      // The new line begins with the blank itself, just after the two inserted bytes; it is kept
      // because unfolding removes only the CRLF.
      lineStart = blank + 2;
      blank = std::string::npos;
    }
  }
  return out;
}

std::string SmtpFormatMailbox(const SmtpMailbox& mailbox) {
  const std::string name = SmtpCleanHeaderValue(mailbox.name);
  const std::string address = "<" + SmtpCleanHeaderValue(mailbox.address) + ">";
  if (name.empty()) return address;
  return EncodePhrase(name) + " " + address;
}

bool SmtpAddressUsable(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  // The unsigned type matters: as negative signed values, UTF-8 bytes above 0x7F would be refused
  // as control characters.
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == '\\') return false;
  return true;
}

void SetSmtpTimeoutsForTests(long connectSeconds, long lowSpeedSeconds) {
  gConnectTimeoutMs = connectSeconds * 1000;
  gLowSpeedTime = lowSpeedSeconds;
}

void SetSmtpConnectTimeoutMsForTests(long connectMs) { gConnectTimeoutMs = connectMs; }

void ClearSmtpTimeoutsForTests() {
  gConnectTimeoutMs = kConnectTimeoutSeconds * 1000;
  gLowSpeedTime = kLowSpeedSeconds;
}

bool SmtpSend(const SmtpServer& server, const SmtpMessage& message, std::string& error,
              const std::atomic<bool>* abandon) {
  error.clear();
  if (!HostUsable(server.host)) {
    error = "Serveur SMTP invalide : " + SmtpCleanHeaderValue(server.host);
    return false;
  }
  if (server.port <= 0 || server.port > 65535) {
    error = "Port SMTP invalide : " + std::to_string(server.port);
    return false;
  }
  if (!SmtpAddressUsable(message.from.address)) {
    error = "Adresse d'expediteur refusee par le client SMTP";
    return false;
  }
  if (message.to.empty()) {
    error = "Aucun destinataire";
    return false;
  }
  for (const SmtpMailbox& m : message.to)
    if (!SmtpAddressUsable(m.address)) {
      error = "Adresse de destinataire refusee par le client SMTP";
      return false;
    }
  for (const SmtpAttachment& a : message.attachments) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(a.path, ec)) {
      error = "Piece jointe introuvable : " + a.path.string();
      return false;
    }
  }

  GlobalInit();
  CurlPtr curl(curl_easy_init());
  if (!curl) {
    error = "Initialisation du client SMTP impossible";
    return false;
  }
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  const std::string host = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  const std::string url = "smtp://" + host + ":" + std::to_string(server.port);
  const std::string mailFrom = "<" + message.from.address + ">";

  SlistPtr rcpt;
  for (const SmtpMailbox& m : message.to)
    if (!Append(rcpt, "<" + m.address + ">")) {
      error = "Memoire insuffisante";
      return false;
    }

  std::string toHeader;
  for (const SmtpMailbox& m : message.to) {
    if (!toHeader.empty()) toHeader += ",\r\n ";
    toHeader += SmtpFormatMailbox(m);
  }
  SlistPtr headers;
  const bool headersOk = Append(headers, "Date: " + MailDate(Now())) &&
                         Append(headers, SmtpFoldHeader("From: " + SmtpFormatMailbox(message.from))) &&
                         Append(headers, SmtpFoldHeader("To: " + toHeader)) &&
                         Append(headers, SmtpFoldHeader("Subject: " + SmtpEncodeHeaderText(message.subject))) &&
                         Append(headers, "Message-ID: <" + RandomHex(16) + "@" +
                                             SmtpCleanHeaderValue(DomainOf(message.from.address)) + ">");
  if (!headersOk) {
    error = "Memoire insuffisante";
    return false;
  }

  MimePtr mime(curl_mime_init(c));
  curl_mimepart* text = curl_mime_addpart(mime.get());
  if (!mime || !text || curl_mime_data(text, message.body.data(), message.body.size()) != CURLE_OK ||
      curl_mime_type(text, "text/plain; charset=UTF-8") != CURLE_OK ||
      curl_mime_encoder(text, "quoted-printable") != CURLE_OK) {
    error = "Construction du message impossible";
    return false;
  }
  for (const SmtpAttachment& a : message.attachments) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    const std::string type = a.contentType.empty() ? std::string("application/octet-stream")
                                                   : SmtpCleanHeaderValue(a.contentType);
    if (!part || curl_mime_filedata(part, a.path.c_str()) != CURLE_OK ||
        curl_mime_filename(part, FileNamePart(a.path).c_str()) != CURLE_OK ||
        curl_mime_type(part, type.c_str()) != CURLE_OK || curl_mime_encoder(part, "base64") != CURLE_OK) {
      error = "Piece jointe impossible a joindre : " + a.path.string();
      return false;
    }
  }

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, server.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, gConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, gLowSpeedTime);
  // A server that stops answering between commands is cut off like a slow transfer.
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, gLowSpeedTime);
  if (abandon) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &AbandonCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abandon));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    error = "Envoi SMTP impossible : "
            + (rc == CURLE_ABORTED_BY_CALLBACK
                   ? std::string("envoi abandonne a la fermeture")
                   : TexteErreurTransfert(rc, SmtpCleanHeaderValue(server.host) + ":" + std::to_string(server.port), errbuf));
    return false;
  }
  return true;
}

} // namespace qv
