// Texts and library set-up every mail of the system shares: the client's
// SMTP mail and the intake's mailbox and notices.
#pragma once

#include <cstddef>
#include <string>

// The MIME and transfer libraries, set up once per program.
void InitMime();
void InitCurl();

// Text as UTF-8: valid UTF-8 stays, anything else is read as Windows-1252.
std::string ToUtf8(const std::string& text);
// The first count letters of UTF-8 text (a letter is never split).
std::string Utf8Left(const std::string& text, size_t count);
// Header text: UTF-8, every control character (CR and LF too) a blank.
std::string HeaderText(const std::string& text);
// A mail subject as a reader shows it: header text with every run of blanks
// one blank, none at either end (a caption's "id  title" reads "id title").
std::string SubjectText(const std::string& text);
// "host" or "host:port": letters, digits, ".-_:" and brackets (IPv6) only.
bool ValidServerText(const std::string& server);
// Why a text typed for the SMTP server is refused, empty when it is taken:
// a host name or address (ValidServerText's letters, digits, ".", "-" and
// "_", dots only between names; an IPv6 address in brackets), optionally
// followed by a colon and a port from 1 to 65535. The words after the colon
// of RefusalText: "type a port from 1 to 65535 after the colon".
std::string SMTPServerRefusal(const std::string& server);
// The options' Mail page, the web extension's control program and the
// intake's settings judge the server they write so.
