/*
 * Turns constant HTML templates into finished pages and builds the few small pieces of HTML that
 * need no template. A producer passes a template and its tag handler to ProducePage, which copies
 * the fixed text and asks the handler for each tag. LinesHtml gives escaped HTML that can serve as
 * the text of MessagePage or AlertBlock, which escape only their titles. No state is kept between
 * calls. The templates also depend on each other: scripts in some of them compare the main
 * window's title and look up its frames by name, so those words must change together.
 */
#include "PageTemplates.h"

#include "web/KestroWebApi.h"
#include "web/WebUtils.h"

// Walks the template once, moving position past each tag as its replacement is added. With the
// template "a<#X y>b" the tag starts at 1 and its closing bracket is at 6; the name scan stops at
// the blank at 4, the handler is asked for "X", and copying goes on at 7 with "b". The handler is
// called for every occurrence, so a tag used twice is asked for twice. The template pointer must
// not be null, since a std::string is built from it.
std::string ProducePage(const char* pageTemplate, const TTagHandler& handler) {
  const std::string text = pageTemplate;
  std::string page;
  // Only a starting size that saves some regrowth; longer replacements make the string grow as
  // usual.
  page.reserve(text.size() + 256);
  size_t position = 0;
  while (position < text.size()) {
    const size_t start = text.find("<#", position);
    if (start == std::string::npos) break;
    // The first closing bracket ends the tag, so nothing written inside a tag, not even after the
    // blank, may contain one.
    const size_t end = text.find('>', start + 2);
    // A tag that is never closed is not an error: position still stands before it, so the append
    // after the loop copies it and the rest unchanged.
    if (end == std::string::npos) break;
    page.append(text, position, start - position);
    // The name ends at the first blank, tab or line break, or at the closing bracket if there is
    // none. A tag with nothing before that point asks the handler for an empty name.
    size_t nameEnd = start + 2;
    while (nameEnd < end && text[nameEnd] != ' ' && text[nameEnd] != '\t' && text[nameEnd] != '\r' &&
           text[nameEnd] != '\n')
      ++nameEnd;
    page += handler(text.substr(start + 2, nameEnd - start - 2));
    position = end + 1;
  }
  // Adds what follows the last tag, or the whole template when it has none. When the last tag ends
  // the text, position equals its size, which append accepts and adds nothing.
  page.append(text, position, std::string::npos);
  return page;
}

// Escapes the title once and uses it both as the window title and as the heading. The page refers
// to no style sheet, script or picture, so it displays the same under any address, also for a
// request that was refused before its path was read.
std::string MessagePage(const std::string& title, const std::string& paragraphHtml) {
  const std::string heading = HtmlEscape(title);
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + heading +
         "</title>\n</head>\n<body bgcolor=\"#FFFFFF\">\n<h2><font face=\"verdana,arial,helvetica\">" + heading +
         "</font></h2>\n<p><font face=\"verdana,arial,helvetica\" size=\"2\">" + paragraphHtml +
         "</font></p>\n</body>\n</html>\n";
}

// The picture's address is relative, so the block shows it only on pages one level below the
// folder that holds images; ErrorPageTemplate has its EXTRADOTS tag for pages that lie deeper.
std::string AlertBlock(const std::string& title, const std::string& textHtml) {
  return "<table><tr><td><img src=\"../images/error.gif\" alt=\"\"></td><td><b>" + HtmlEscape(title) + "</b><br>" +
         textHtml + "</td></tr></table>";
}

// Because every line is escaped here, the result must not be escaped again, or the break tags
// would show as text. An empty list gives an empty string, and an empty line still gives its
// break.
std::string LinesHtml(const std::vector<std::string>& lines) {
  std::string html;
  for (const std::string& line : lines) html += HtmlEscape(line) + "<br>";
  return html;
}

// Joins the C++ bound to a fixed script, so browser and host use the same constant. The script
// measures the URL-encoded form, which is plain ASCII, so its length in characters is its length
// in bytes: a field T holding "é", a line break and "b" counts 2 + 6 + 6 + 1 = 15. A size equal to
// the bound passes. If the browser cannot measure, postSize gives 0 and the form is sent, leaving
// the decision to the host. The "1 MiB" in the alert is fixed text and must follow a change of the
// constant.
std::string PostSizeScript() {
  // A text area gives its lines with LF, but the browser sends every line
  // break as CR LF (%0D%0A), so they are counted so.
  return "var maxPost = " + std::to_string(KW_MAX_REQUEST_BODY_BYTES) + ";\n" +
         R"KW(function sentLines(text) { return String(text).replace(/\r\n|\r|\n/g, "\r\n"); }
function postSize(form) {
  try {
    var sent = new URLSearchParams();
    new FormData(form).forEach(function (value, name) {
      sent.append(sentLines(name), sentLines(typeof value == "string" ? value : value.name));
    });
    return sent.toString().length;
  } catch (e) { return 0; }
}
function fitsPost(form) {
  var size = postSize(form);
  if (size <= maxPost) return true;
  alert("The form holds " + Math.ceil(size / 1024) + " KB, more than the " + Math.floor(maxPost / 1024) +
    " KB (1 MiB) one save may send, so nothing was sent and your text is still here. " +
    "Shorten the longest text (a long log is better attached to the work request), then save again.");
  return false;
}
)KW";
}

// The main window before login: the header frame and the login frame; a copy
// loaded inside a frame replaces the whole window. The same window of a live
// session (the start page with its CTX) holds its header and its tabs and list.
const char* const LoginMainTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro-Web</title>
<#BASE>
<script type="text/javascript">
if (window != top) top.location.href = "./";
</script>
</head>
<frameset rows="46,*" border="0" frameborder="0" framespacing="0">
<frame src="<#HEADERFRAME>" name="headerframe" scrolling="no" noresize marginwidth="0" marginheight="0">
<frame src="<#MAINFRAME>" name="main">
</frameset>
</html>
)KW";

// Holds no tags, so ProducePage would return it unchanged. The script stops a blank user ID, but
// an empty password is sent, and a browser without scripts posts either, so the receiver of
// "tablist" has to judge both fields itself. The page focuses the field through the first form of
// the document, so a form placed before this one would break that.
const char* const LoginPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro-Web</title>
<script type="text/javascript">
function trimText(text) { return text.replace(/^\s+|\s+$/g, ""); }
function checkLogin(form) {
  if (trimText(form.UID.value) == "") {
    alert("User ID must be entered.");
    form.UID.focus();
    return false;
  }
  return true;
}
</script>
</head>
<body bgcolor="#FFFFFF" onload="document.forms[0].UID.focus();">
<form method="post" action="tablist" onsubmit="return checkLogin(this);">
<table border="0" cellpadding="4" align="center">
<tr><td colspan="2" align="center"><img src="../images/kestropeopleonwhite.gif" alt="Kestro"></td></tr>
<tr><td align="right"><font face="verdana,arial,helvetica" size="2">User ID:</font></td>
<td><input type="text" name="UID" size="20" maxlength="64"
 onfocus="window.status='Enter User ID';return true;" onblur="window.status='';return true;"></td></tr>
<tr><td align="right"><font face="verdana,arial,helvetica" size="2">Password:</font></td>
<td><input type="password" name="PWD" size="20" maxlength="64"
 onfocus="window.status='Enter Password';return true;" onblur="window.status='';return true;"></td></tr>
<tr><td colspan="2" align="center"><input type="submit" value="   Login   ">
<input type="reset" value="   Clear   "></td></tr>
</table>
</form>
</body>
</html>
)KW";

// The form is never sent, as its onsubmit returns false; it only keeps the context id in the page
// as a hidden field. PANEL2 and LOGIN fill whole table cells, so their handlers return finished
// HTML, or an empty string to leave the cell blank.
const char* const HeaderPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro-Web</title>
</head>
<body bgcolor="#336699" leftmargin="0" topmargin="0" marginwidth="0" marginheight="0">
<form name="header" action="" onsubmit="return false;"><input type="hidden" name="CTX" value="<#CONTEXT>"></form>
<table width="100%" border="0" cellspacing="0" cellpadding="2" bgcolor="#336699">
<tr>
<td width="200" valign="middle"><img src="../images/kestro-web-people.gif" alt="Kestro-Web" height="30"></td>
<td valign="middle"><#PANEL2></td>
<td valign="middle" align="center"><font color="#FFFFFF" size="1" face="verdana,arial,helvetica"><#PRODTYPE><br>
<font color="#FFE699"><#VERSION></font></font></td>
<td valign="middle" align="right"><#LOGIN></td>
</tr>
</table>
</body>
</html>
)KW";

// The same band as HeaderPageTemplate, with a title in place of PANEL2 and without the hidden
// context form. TITLE stands in the window title and in the band; both are HTML text, so one
// escaped value suits both places.
const char* const WorkHeaderPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title><#TITLE></title>
</head>
<body bgcolor="#336699" leftmargin="0" topmargin="0" marginwidth="0" marginheight="0">
<table width="100%" border="0" cellspacing="0" cellpadding="2" bgcolor="#336699">
<tr>
<td width="200" valign="middle"><img src="../images/kestro-web-people.gif" alt="Kestro-Web" height="30"></td>
<td valign="middle"><font color="#FFFFFF" size="3" face="verdana,arial,helvetica"><strong><#TITLE></strong></font></td>
<td valign="middle" align="center"><font color="#FFFFFF" size="1" face="verdana,arial,helvetica"><#PRODTYPE><br>
<font color="#FFE699"><#VERSION></font></font></td>
<td valign="middle" align="right"><#LOGIN></td>
</tr>
</table>
</body>
</html>
)KW";

// The session's tabs and list (LISTPAGE: the list, or a page of the tabs
// shown again in its place). Inside the start page's window (where the
// login posted it) the window's address becomes the start page of this
// session, so that coming back to it (Back, a reload) shows the session
// again rather than the login.
const char* const MainFrameTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro 98 Web</title>
<script type="text/javascript">
try {
  if (window.top != window.self && top.document.title == "Pelmora Kestro-Web" && top.frames["main"] == window.self)
    top.history.replaceState(top.history.state, "", "./?CTX=<#CONTEXT>");
} catch (e) {}
</script>
</head>
<frameset cols="135,*" border="1">
<frame src="tabs?CTX=<#CONTEXT>&TABNO=<#TABNO>" name="SelectionTabs">
<frame src="<#LISTPAGE>" name="Information">
</frameset>
</html>
)KW";

// The tab column: the pointer picture of row i is the page's picture i.
const char* const TabsContentTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro-Web</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script type="text/javascript">
var numTabs = <#NUMTABS>;
function gothere(tab) {
  for (var i = 0; i < numTabs; i++) {
    var picture = document.images[i];
    if (picture) picture.src = (i == tab) ? "../images/pointer.gif" : "../images/pointernot.gif";
  }
}
function loadPage() {
  if (top.frames["headerframe"]) top.frames["headerframe"].location.href = "mainheader?CTX=<#CONTEXT>";
  gothere(<#TABNO>);
}
</script>
</head>
<body class="tabcolumn" bgcolor="#FFFFFF" onload="loadPage();">
<table border="0" cellspacing="2" cellpadding="2" width="100%">
<#TABSHERE>
</table>
</body>
</html>
)KW";

// DOREFRESH stands after refreshOpener so that the script put there can call it; left empty, the
// opener is not touched. The function reloads the opener only while that window still shows a
// "tasklist" address, and its try block covers an opener the browser will not let it read. SAVED
// and KEPT follow the FROM value directly, so each has to bring its own leading ampersand and
// parameter name or be empty, whereas the other tags in the addresses give bare values, already
// URL-encoded.
const char* const WorkRequestFrameTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title><#TITLE></title>
<script type="text/javascript">
window.focus();
function refreshOpener() {
  try {
    var list = window.opener;
    if (list && !list.closed && list.location.pathname.indexOf("tasklist") >= 0)
      list.location.href = list.location.href;
  } catch (e) {}
}
<#DOREFRESH>
</script>
</head>
<frameset rows="46,*" border="0" frameborder="0" framespacing="0">
<frame src="workheader?CTX=<#CONTEXT>&WRQ=<#REQUEST>&MODE=<#MODE>" name="workheader" scrolling="no" noresize>
<frame src="<#DEST>?CTX=<#CONTEXT>&WRQ=<#REQUEST>&EDIT=<#EDIT>&NEWWRQ=<#NEWWRQ>&NOTETYPE=<#NOTETYPE>&FROM=<#FROM><#SAVED><#KEPT>" name="information">
</frameset>
</html>
)KW";

// The four tags in the script block take script source, not HTML, and each may be empty. The
// function newwork encodes its arguments itself, so its callers pass plain values; encoding them
// beforehand would encode them twice. It sends the same request number as WRQ and NEWWRQ and loads
// the new page into the top window, replacing the header frame along with this one. TOOLBAR,
// SAVEDNOTE and WHOLETHING take finished HTML, and an empty SAVEDNOTE leaves no gap above the
// report.
const char* const WorkRequestReportTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Work Request</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script type="text/javascript">
<#NEWADMIN>
<#OPENFUNCS>
<#NEWFUNC>
<#STDFUNCS>
function newwork(ctx, wrq, nt) {
  top.location.href = "applyedit?CTX=" + encodeURIComponent(ctx) + "&WRQ=" + encodeURIComponent(wrq) +
    "&NOTETYPE=" + encodeURIComponent(nt) + "&NEWWRQ=" + encodeURIComponent(wrq) + "&FROM=VIEW";
}
</script>
</head>
<body bgcolor="#FFFFFF">
<table width="100%" border="0" cellspacing="0" cellpadding="0"><tr>
<td class="tb" BGCOLOR="#336699" HEIGHT=20 VALIGN="MIDDLE" NOWRAP><#TOOLBAR></td>
</tr></table>
<#SAVEDNOTE>
<#WHOLETHING>
</body>
</html>
)KW";

// OK closes the window or goes back, except in the main window, where the
// form logs the user out (with the context's form token) -- unless the page
// is a refusal, whose OK goes back with the session kept. The page of an
// ended session takes the whole window (a frame that shows it sends the
// window to "expired"), and its OK goes on to the login (or closes a window
// the pages opened).
const char* const ErrorPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro-Web Error</title>
<script type="text/javascript">
var okAction = "<#OKACTION>";
var okPage = "<#OKPAGE>";
if (okAction == "login" && window.top != window.self) {
  try { window.top.location.replace("<#EXTRADOTS>expired<#EXPIREDWHY>"); } catch (e) {}
}
function okPressed() {
  if (okPage != "") { location.replace(okPage); return false; }
  if (okAction == "login") {
    if (window.opener && !window.opener.closed) window.close();
    else window.top.location.href = "<#EXTRADOTS>./";
    return false;
  }
  var mainWindow = false;
  try { mainWindow = (top.document.title == "Pelmora Kestro-Web"); } catch (e) {}
  if (mainWindow && okAction == "logout") return true;
  if (mainWindow) { history.back(); return false; }
  if (okAction == "back" && history.length > 1) { history.back(); return false; }
  if (<#CLOSE> == 1) leaveWindow(); else history.back();
  return false;
}
// A window of its own (the work window, an attachment's) closes, also from
// inside one of its frames; one the browser keeps open goes back, or, with
// nothing to go back to, to the start page.
function leaveWindow() {
  try { top.close(); } catch (e) {}
  setTimeout(function () {
    var open = true;
    try { open = !top.closed; } catch (e) {}
    if (!open) return;
    if (history.length > 1) history.back();
    else top.location.href = "<#EXTRADOTS>./";
  }, 300);
}
</script>
</head>
<body bgcolor="#FFFFFF">
<#HEADERBAR>
<table border="0" cellpadding="6" width="100%">
<tr>
<td valign="top" width="40"><img src="<#EXTRADOTS>../images/error.gif" alt="Error"></td>
<td valign="top"><font face="verdana,arial,helvetica" size="3" color="#CC0000"><strong><#TITLE></strong></font>
<p><font face="verdana,arial,helvetica" size="2"><#TEXT1></font></p>
<form method="post" action="<#BTN1ACT>" target="_top" onsubmit="return okPressed();">
<input type="hidden" name="FTK" value="<#FTK>">
<input type="submit" value="<#BTN1>">
</form>
</td>
</tr>
<tr><td colspan="2" align="right"><font face="verdana,arial,helvetica" size="1"><#TEXT2></font></td></tr>
</table>
</body>
</html>
)KW";

// What a link to "logout" shows: the logout itself is this form's post.
const char* const LogoutPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Pelmora Kestro-Web</title>
</head>
<body bgcolor="#FFFFFF">
<form method="post" action="logout" target="_top">
<input type="hidden" name="CTX" value="<#CONTEXT>">
<input type="hidden" name="FTK" value="<#FTK>">
<p><font face="verdana,arial,helvetica" size="2">Press Logout to end your Kestro session.</font></p>
<input type="submit" value="   Logout   ">
</form>
</body>
</html>
)KW";
