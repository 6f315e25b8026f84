// The edit form's page template: the form posts to "applyedit" with the
// context's form token; the toolbar and the note links call the script
// functions named here. The browser never puts what was typed into an
// earlier form into a fresh one (autocomplete off: Back after a saved note
// shows the note stored, not its box filled again): each form shows the
// request as stored when it was made, and is judged against that.
extern const char* const EditPageTemplate;

const char* const EditPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title><#TITLE></title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script type="text/javascript">
var makingChange = false;
var fmt = 1;
var today = new Date();
var milliseconds0 = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
var monthOffset = 0;
function pickDate(field) {
  fmt = 1;
  monthOffset = 0;
  var list = document.inputForm.elements[field];
  if (list && list.selectedIndex >= 0) {
    var chosen = new Date(list.options[list.selectedIndex].value);
    if (!isNaN(chosen.getTime()))
      monthOffset = (chosen.getFullYear() - today.getFullYear()) * 12 + chosen.getMonth() - today.getMonth();
  }
  window.open("calendar?CTX=<#CONTEXT>&FIELD=" + encodeURIComponent(field), "calendar",
    "status,resizable,width=270,height=200");
}
<#NEWADMIN>
<#OPENFUNCS>
<#NEWFUNC>
<#STDFUNCS>
function isEmpty(text) { return text == null || text.replace(/\s+/g, "") == ""; }
<#POSTSIZE>
function checkform(form) {
  if (!fitsPost(form)) return false;
  if (!makingChange) return true;
<#REQUIRED>
  return true;
}
function setmakechange(reason) {
  makingChange = (reason == "SAVE" || reason == "NEW");
  document.inputForm.POSTREASON.value = reason;
  if (reason == "NEW") document.inputForm.NEWWRQ.value = "-1";
  if (checkform(document.inputForm)) document.inputForm.submit();
}
function newwork(ctx, wrq, nt) {
  document.inputForm.NOTETYPE.value = nt;
  if (wrq == "-1") document.inputForm.NEWWRQ.value = "-1";
  setmakechange("SAVE");
}
function openWork(wrq) {
  document.inputForm.NEWWRQ.value = wrq;
  setmakechange("SAVE");
}
function askifundo() {
  if (confirm("Undo all changes?")) {
<#SPINSETDAY>
    document.inputForm.reset();
  }
}
function askifview() {
  if (confirm("Leave without saving?")) { document.inputForm.POSTREASON.value = "VIEW"; setmakechange("QUIT"); }
}
function sizeFields() {
<#WIDTHSIE>
<#ALERTFOCUS>
}
// The work window the list opened grows to the width the form would like,
// as far as the screen has room; narrower, the form still fits it.
function fitWindow() {
  try {
    var grid = document.getElementById("formgrid");
    if (!grid || !top.opener || top.opener.closed) return;
    grid.style.width = "max-content";
    var wanted = grid.offsetWidth + 32;
    grid.style.width = "";
    var have = document.documentElement.clientWidth;
    var room = screen.availWidth - top.outerWidth;
    if (wanted > have && room > 0) top.resizeBy(Math.min(wanted - have, room), 0);
  } catch (e) {}
}
<#SPINLOGIC>
<#KEEPALIVE>
</script>
</head>
<body bgcolor="#FFFFFF" onload="fitWindow(); sizeFields();">
<#WORKHEADER>
<table width="100%" border="0" cellspacing="0" cellpadding="0"><tr>
<td class="tb" BGCOLOR="#336699" HEIGHT=20 VALIGN="MIDDLE" NOWRAP><#TOOLBAR></td>
</tr></table>
<#SAVEDNOTE>
<#ALERTINFO>
<form name="inputForm" method="post" action="applyedit" target="_top" autocomplete="off" onsubmit="return checkform(this);">
<#REQUESTID>
<input type="hidden" name="FTK" value="<#FTK>">
<#FORMUSER>
<input type="hidden" name="EDITID" value="<#EDITID>">
<input type="hidden" name="POSTREASON" value="">
<input type="hidden" name="NOTETYPE" value="">
<input type="hidden" name="NEWWRQ" value="">
<input type="hidden" name="FROM" value="EDIT">
<table id="formgrid" border="0" cellspacing="2" cellpadding="2" width="100%">
<#ROWS>
<#BLOCKS>
</table>
<input type="submit" value="  Save  " onclick="makingChange = true; document.inputForm.POSTREASON.value = 'SAVE';">
</form>
</body>
</html>
)KW";
