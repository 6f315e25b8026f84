// The page templates of the web module and the one routine that fills them.
// A template is HTML with tags written "<#NAME>" (anything after a blank up to
// the ">" is ignored); the producer's tag handler gives each tag's finished
// text, already escaped for the place the tag stands in. The module's
// handlers keep to one rule so that a tag is safe wherever it stands:
//  - a value from the request (a context id, a request number, a note type...)
//    is URL-encoded, which leaves nothing that HTML, a script string or a URL
//    could read as mark-up; templates put such tags only into links, script
//    strings and field values;
//  - a text meant to be read (a caption, a title) is HTML-escaped and stands
//    only in HTML text or a quoted attribute;
//  - HTML made by the module itself (pictures, rows, script blocks) is
//    inserted as it is, its pieces escaped when it was built.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The replacement of one tag; an unknown tag gets "".
using TTagHandler = std::function<std::string(const std::string& tag)>;

// Replaces every "<#NAME>" of the template, left to right; replacement text is
// never scanned again, so a value holding "<#...>" stays as it is.
std::string ProducePage(const char* pageTemplate, const TTagHandler& handler);

// A small complete page with a heading and a paragraph (the paragraph is HTML
// and must come escaped).
std::string MessagePage(const std::string& title, const std::string& paragraphHtml);

// What a page says above its form, a refusal or a note: the error picture,
// the title in bold (plain text) and the text below it (HTML, escaped by the
// caller).
std::string AlertBlock(const std::string& title, const std::string& textHtml);
// Plain lines as HTML text, each escaped and ended by a line break.
std::string LinesHtml(const std::vector<std::string>& lines);

// The script a form that sends text uses to keep within the host's bound
// (KW_MAX_REQUEST_BODY_BYTES of KestroWebApi.h): fitsPost(form) measures what
// the form would send, its line breaks as the browser sends them (CR LF); over
// the bound it tells the user so and is false, so nothing is sent and the
// text stays on the form.
std::string PostSizeScript();

// The module's templates (our own HTML around the tags each producer knows).
extern const char* const LoginMainTemplate;
extern const char* const LoginPageTemplate;
extern const char* const HeaderPageTemplate;
extern const char* const WorkHeaderPageTemplate;
extern const char* const MainFrameTemplate;
extern const char* const TabsContentTemplate;
extern const char* const WorkRequestFrameTemplate;
extern const char* const WorkRequestReportTemplate;
extern const char* const ErrorPageTemplate;
extern const char* const LogoutPageTemplate;
