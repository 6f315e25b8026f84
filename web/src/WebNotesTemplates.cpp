// The flag page: the recipients chosen from the people list (a small chooser
// of our own that posts them, one a line, in "selections"), the flag text,
// and the flag id and date the page was built from, checked when applied.
// The page is shown in the work window's "information" frame: the apply and
// Cancel replace the whole work window (its frame comes back with them). The
// form measures itself before it is sent, as the edit form does, so a flag
// text over the host's bound is told here and stays on the page.
#include "WebNotesTemplates.h"

const char* const FlagPageTemplate = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Flag</title>
<link rel="stylesheet" type="text/css" href="../PelMora.css">
<script>
<#STDFUNCS>
<#POSTSIZE>
function moveItems(from, to) {
  var source = document.getElementById(from), target = document.getElementById(to);
  for (var i = source.options.length - 1; i >= 0; i--)
    if (source.options[i].selected) target.appendChild(source.options[i]);
}
<#KEEPALIVE>
function collectRecipients() {
  var chosen = document.getElementById('flagto'), text = '';
  for (var i = 0; i < chosen.options.length; i++) text += '\n' + chosen.options[i].value;
  document.flagform.selections.value = text;
  return true;
}
</script></head>
<body>
<h3>Flag: <#TITLE></h3>
<#ALERTINFO>
<form name="flagform" method="post" action="flagapply" target="_top" autocomplete="off" onsubmit="return collectRecipients() && fitsPost(this);">
<#HIDDEN>
<input type="hidden" name="selections" value="">
<input type="hidden" name="FLAGID" value="<#FLAGID>">
<input type="hidden" name="DATETAG" value="<#DATETAG>">
<#ITEMS>
<textarea name="NOTE_" rows=6 cols=50 wrap=soft><#NOTETEXT></textarea><br>
<input type="submit" value="OK">
<input type="button" value="Cancel" onclick="<#CANCELBUTTON>">
<input type="button" value="Help" onclick="openhelp('flagnote');">
</form>
</body></html>
)html";
