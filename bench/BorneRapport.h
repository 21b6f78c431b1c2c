/*
 * Builds one success report and sends it by SMTP in a single blocking call, returning true only
 * when libcurl reports the transfer done. EnvoyerRapport takes the server, login and sender from
 * the installation settings, gathers recipient, headers and body in libcurl structures, then sets
 * the options on one handle. Those structures must stay alive until curl_easy_perform returns.
 */
#pragma once
// The report mail a whole synchronisation must send, sent as a bound sends it: libcurl used
// directly, to the installation's SMTP server, with what the program's transport cannot go
// without (STARTTLS required, certificate and host checked, login) and a plain-text part
// encoded as the program's (UTF-8, quoted-printable).
#include "platform/InstallationSettings.h"
#include "store/Utoolscrypt.h"

#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <string>

namespace qv::bench {

inline bool EnvoyerRapport(const std::string& ADestinataire, long ALignes) {
  const InstallationSettings& s = Installation();
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return false;
  struct Liste {
    // libcurl keeps the pointer to a list without copying it, so the list is freed only when the
    // function is left, by whichever return.
    curl_slist* p = nullptr;
    ~Liste() { curl_slist_free_all(p); }
  } destinataires, entetes;
  const std::string rcpt = "<" + ADestinataire + ">";
  destinataires.p = curl_slist_append(destinataires.p, rcpt.c_str());
  char date[64];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // UTC, because the header ends in a literal +0000.
  gmtime_r(&t, &tm);
  std::strftime(date, sizeof date, "Date: %a, %d %b %Y %H:%M:%S +0000", &tm);
  for (const std::string& e : {std::string(date), "From: \"Societe Test - Ne pas repondre\" <" + s.SmtpFrom + ">",
                               "To: <" + ADestinataire + ">",
                               std::string("Subject: [Quorvane] Rapport de synchronisation - SUCCES"),
                               std::string("Message-ID: <0123456789abcdef0123456789abcdef@quorvane.test>")})
    entetes.p = curl_slist_append(entetes.p, e.c_str());
  const std::string n = std::to_string(ALignes);
  const std::string corps = "Rapport automatique de synchronisation Quorvane\r\n\r\nSociete : Societe Test\r\n"
                            "Statut : SUCCES\r\nDebut : 01/01/2027 00:00:00\r\nFin : 01/01/2027 00:00:02\r\n"
                            "Nouvelles ecritures : " + n + "\r\n\r\nDetail : Synchronisation terminee. " + n +
                            " nouvelle(s) ecriture(s) ajoutee(s).\r\n\r\nMessage automatique. Merci de ne pas "
                            "repondre a cet email.";
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(curl_mime_init(c.get()), curl_mime_free);
  curl_mimepart* texte = mime ? curl_mime_addpart(mime.get()) : nullptr;
  // texte is null when either the mime handle or its part could not be created.
  if (!texte) return false;
  curl_mime_data(texte, corps.data(), corps.size());
  curl_mime_type(texte, "text/plain; charset=UTF-8");
  curl_mime_encoder(texte, "quoted-printable");
  const std::string url = "smtp://" + s.SmtpHost + ":" + std::to_string(s.SmtpPort);
  const std::string from = "<" + s.SmtpFrom + ">";
  const std::string motDePasse = Decrypt(s.SmtpPasswordScrambled);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  // The smtp scheme starts in clear; this option makes the transfer fail if STARTTLS does not
  // succeed, so the login is not sent unencrypted.
  curl_easy_setopt(c.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a file in the settings, libcurl's default authorities stay in force.
  if (!s.SmtpCaFile.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, s.SmtpCaFile.c_str());
  curl_easy_setopt(c.get(), CURLOPT_USERNAME, s.SmtpUser.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PASSWORD, motDePasse.c_str());
  curl_easy_setopt(c.get(), CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c.get(), CURLOPT_MAIL_RCPT, destinataires.p);
  // For SMTP, libcurl writes these headers into the message along with those it generates for the
  // MIME body; the envelope addresses come from MAIL_FROM and MAIL_RCPT, not from the From and To
  // lines.
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, entetes.p);
  curl_easy_setopt(c.get(), CURLOPT_MIMEPOST, mime.get());
  return curl_easy_perform(c.get()) == CURLE_OK;
}

} // namespace qv::bench
