/*
 * Holds the HTML pages and fragments of a web list as raw strings, in which markers such as
 * <#TITLE> stand where text is put in before a page is sent. Markers inside scripts, such as
 * <#SORTPAGE> and <#COLUMNS>, must become valid JavaScript, or the whole script block fails. Both
 * editor pages work in the browser until submit, when collect() packs the state into hidden
 * fields. In the filter page, addRow() reads and collect() writes six flags in one order: start
 * excluded, end excluded, case, whole, not, list; "000011" is a negated list. Ids and input names
 * tie script to markup, so change both together.
 */
#include "WebListTemplates.h"

// The list of a tab: toolbar, the note of the filter's conditions the list
// left out (when there are any), a bordered table of one page, the status
// bar and the pager.
const char* const GridContentTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title><#TABNAME></title>
<link rel="stylesheet" href="../PelMora.css" type="text/css">
<script type="text/javascript">
var myrefresh = "tasklist?CTX=<#CONTEXT>&TABNO=<#TABNO>&VLD=-1";
<#NEWADMIN>
<#OPENFUNCS>
<#NEWFUNC>
<#STDFUNCS>
</script>
</head>
<body bgcolor="#FFFFFF" topmargin="0" leftmargin="0">
<table width="100%" border="0" cellspacing="0" cellpadding="0"><tr>
<td class="tb" BGCOLOR="#336699" HEIGHT=20 VALIGN="MIDDLE" NOWRAP><#TOOLBAR></td>
</tr></table>
<#LEFTOUT>
<table width="100%" border="1" cellspacing="0" cellpadding="2">
<tr><td colspan="<#NOCOLS>" bgcolor="#E0E0E0"><b><#TABNAME></b></td></tr>
<tr>
<#HEADER></tr>
<#ROWS></table>
<#STATUSBAR>
<p align="center"><#SEQUENCE></p>
</body>
</html>
)KW";

// A fragment without html or body tags, so it has to be placed inside a page such as
// GridContentTemplate, which has a <#STATUSBAR> marker after its table and links the stylesheet
// that the class "status" relies on. Each marker has its own cell in a single row, so one replaced
// by empty text leaves an empty cell and the texts after it keep their order. Because of nowrap a
// long text, for instance a filter with many conditions, widens its cell instead of breaking into
// a second line. The texts land in HTML, so characters such as < and & in them have to arrive as
// entities.
const char* const ListStatusBarTemplate =
    R"KW(<table width="100%" border="0" cellspacing="0" cellpadding="1" class="status"><tr>
<td nowrap><#UPDATE></td>
<td nowrap><#RECSET></td>
<td nowrap><#FILTER></td>
<td nowrap><#SORT></td>
<td nowrap><#RCOUNT></td>
<td nowrap><#RANGE></td>
</tr></table>
)KW";

// Two lists: the offered items and the chosen ones, moved with buttons; the
// form posts the chosen items, each after a line break, as "selections".
// The column page's Defaults shows the default columns and, unless they are
// changed again before OK, gives the tab back to them ("USEDEFAULTS"). On
// the sort page each chosen field shows its direction, which a button turns;
// the form posts them line for line as "directions" ("A" or "D").
const char* const GroupPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title><#TITLE></title>
<link rel="stylesheet" href="../PelMora.css" type="text/css">
<script type="text/javascript">
<#STDFUNCS>
function ownChoice() {
  var flag = document.getElementById("usedefaults");
  if (flag) flag.value = "0";
}
var sortPage = <#SORTPAGE>;
function showDirection(o) {
  if (!sortPage) return;
  var chosen = o.parentNode && o.parentNode.id == "chosen";
  if (!chosen) o.removeAttribute("data-desc");
  o.text = o.value + (!chosen ? "" : o.getAttribute("data-desc") == "1" ? " (descending)" : " (ascending)");
}
function turnDirection() {
  var list = document.getElementById("chosen");
  for (var i = 0; i < list.options.length; i++) {
    var o = list.options[i];
    if (!o.selected) continue;
    if (o.getAttribute("data-desc") == "1") o.removeAttribute("data-desc"); else o.setAttribute("data-desc", "1");
    showDirection(o);
  }
}
function moveItems(from, to) {
  ownChoice();
  var a = document.getElementById(from), b = document.getElementById(to);
  for (var i = a.options.length - 1; i >= 0; i--)
    if (a.options[i].selected && a.options[i].getAttribute("data-fixed") != "1") {
      var o = a.options[i]; a.removeChild(o); o.selected = false; b.appendChild(o); showDirection(o);
    }
}
function shiftItem(step) {
  ownChoice();
  var list = document.getElementById("chosen"), i = list.selectedIndex;
  if (i < 0 || i + step < 0 || i + step >= list.options.length) return;
  var o = list.options[i]; list.removeChild(o);
  list.insertBefore(o, list.options[i + step] || null); o.selected = true;
}
// The default columns replace the chosen ones (the first stays).
var defaultColumns = [<#DEFAULTS>];
function useDefaults() {
  var chosen = document.getElementById("chosen"), offered = document.getElementById("offered");
  for (var i = chosen.options.length - 1; i >= 0; i--) {
    var o = chosen.options[i];
    if (o.getAttribute("data-fixed") != "1") { chosen.removeChild(o); o.selected = false; offered.appendChild(o); }
  }
  for (var k = 0; k < defaultColumns.length; k++)
    for (var j = 0; j < offered.options.length; j++)
      if (offered.options[j].text == defaultColumns[k]) {
        var d = offered.options[j]; offered.removeChild(d); chosen.appendChild(d); break;
      }
  document.getElementById("usedefaults").value = "1";
}
function collect(form) {
  var list = document.getElementById("chosen"), text = "", directions = "";
  for (var i = 0; i < list.options.length; i++) {
    text += "\n" + list.options[i].value;
    directions += "\n" + (list.options[i].getAttribute("data-desc") == "1" ? "D" : "A");
  }
  form.selections.value = text;
  form.directions.value = directions;
  return true;
}
</script>
</head>
<body bgcolor="#FFFFFF">
<h3><#TITLE></h3>
<form method="post" action="groupchange" onsubmit="return collect(this);">
<#HIDDEN>
<input type="hidden" name="selections" value="">
<input type="hidden" name="directions" value="">
<table border="0" cellpadding="4"><tr>
<td valign="top"><#TITLES></td>
</tr><tr>
<td valign="top"><select id="offered" multiple size="16"><#OFFERED></select></td>
<td valign="middle"><input type="button" value="&gt;&gt;" onclick="moveItems('offered','chosen')"><br>
<input type="button" value="&lt;&lt;" onclick="moveItems('chosen','offered')"><br>
<input type="button" value="Up" onclick="shiftItem(-1)"><br>
<input type="button" value="Down" onclick="shiftItem(1)"><#DIRECTIONBUTTON></td>
<td valign="top"><select id="chosen" multiple size="16"><#ITEMS></select></td>
</tr></table>
<#DEFAULTBUTTON><input type="submit" value="OK"> <input type="button" value="Cancel" onclick="history.back()">
<a href="javascript:openhelp('<#HELPPAGE>')">Help</a>
</form>
</body>
</html>
)KW";

// The filter editor: one row a condition; the script writes the rows as the
// editor's name=value lines into "returnv". Above the rows: a value refused
// (the rows then hold what was typed), or the stored conditions the list
// leaves out.
const char* const FilterPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title><#TITLE></title>
<link rel="stylesheet" href="../PelMora.css" type="text/css">
<script type="text/javascript">
<#STDFUNCS>
var filterColumns = [<#COLUMNS>];
var filterItems = [<#ITEMS>];
var filterContext = "<#CONTEXT>";
// A row's field: one the editor offers, or the condition's own field.
function columnOf(select) {
  for (var i = 0; i < filterColumns.length; i++) if (filterColumns[i].f == select.value) return filterColumns[i];
  return select.own && select.own.f == select.value ? select.own : null;
}
// The choices of a list field, from the server, offered while typing values.
function offerChoices(row) {
  var column = columnOf(row.querySelector("[name=fld]")), inputs = row.querySelectorAll("[name=val]");
  var id = column && column.t == "3" ? "choices_" + column.f.replace(/[^A-Za-z0-9_]/g, "_") : "";
  for (var k = 0; k < inputs.length; k++)
    if (id) inputs[k].setAttribute("list", id); else inputs[k].removeAttribute("list");
  if (!id || document.getElementById(id)) return;
  var list = document.createElement("datalist"); list.id = id; document.body.appendChild(list);
  var request = new XMLHttpRequest();
  request.open("GET", "getcombovalues?CTX=" + filterContext + "&FLD=" + encodeURIComponent(column.f));
  request.onload = function () {
    var pre = new DOMParser().parseFromString(request.responseText, "text/html").querySelector("pre");
    if (!pre) return;
    var lines = pre.textContent.split("\n");
    for (var k = 0; k < lines.length; k++)
      if (lines[k] != "") { var o = document.createElement("option"); o.value = lines[k]; list.appendChild(o); }
  };
  request.send();
}
// The offered fields; a condition on a field not offered keeps that field.
function fieldOptions(select, item) {
  var known = false;
  for (var i = 0; i < filterColumns.length; i++) {
    var c = filterColumns[i];
    var o = document.createElement("option"); o.value = c.f; o.text = c.v;
    if (c.f == item.f) { o.selected = true; known = true; }
    select.appendChild(o);
  }
  if (!known && item.f) {
    var own = document.createElement("option"); own.value = item.f; own.text = item.v || item.f;
    own.selected = true; select.appendChild(own);
    select.own = {f: item.f, v: item.v, t: item.t};
  }
}
function checkBox(name, caption, on) {
  return '<label><input type="checkbox" name="' + name + '"' + (on ? " checked" : "") + '>' + caption + '</label> ';
}
// One input a value of a list condition.
function addValue(row, value) {
  var input = document.createElement("input"); input.name = "val"; input.size = 16; input.value = value;
  row.querySelector(".valbox").appendChild(input);
  offerChoices(row);
  return input;
}
function showKind(row) {
  var list = row.querySelector("[name=kind]").value == "list";
  row.querySelector(".vals").style.display = list ? "" : "none";
  row.querySelector(".range").style.display = list ? "none" : "";
}
function addRow(item) {
  item = item || {f: filterColumns.length ? filterColumns[0].f : "", i: 0, b: "000001", l: [""], s: "", e: ""};
  var b = item.b, table = document.getElementById("conditions"), row = table.insertRow(-1);
  row.insertCell(-1).innerHTML = '<input type="text" size="2" name="ind" value="' + (item.i|0) + '">';
  var select = document.createElement("select"); select.name = "fld"; fieldOptions(select, item);
  row.insertCell(-1).appendChild(select);
  row.insertCell(-1).innerHTML = checkBox("not", "not", b.charAt(4) == "1") +
    checkBox("case", "match case", b.charAt(2) == "1") + checkBox("whole", "whole", b.charAt(3) == "1");
  var kind = b.charAt(5) == "1" ? "list" : "range";
  row.insertCell(-1).innerHTML = '<select name="kind"><option value="list"' + (kind == "list" ? " selected" : "") +
    '>one of</option><option value="range"' + (kind == "range" ? " selected" : "") + '>from .. to</option></select>';
  row.insertCell(-1).innerHTML = '<span class="vals"><span class="valbox"></span>' +
    '<input type="button" value="+" onclick="addValue(this.parentNode.parentNode.parentNode, \'\').focus()"></span>' +
    '<span class="range"><input name="start" size="12"> ' + checkBox("xstart", "excluded", b.charAt(0) == "1") +
    ' to <input name="end" size="12"> ' + checkBox("xend", "excluded", b.charAt(1) == "1") + '</span>';
  var values = kind == "list" && item.l.length ? item.l : [""];
  for (var k = 0; k < values.length; k++) addValue(row, values[k]);
  row.querySelector("[name=start]").value = kind == "list" ? "" : item.s;
  row.querySelector("[name=end]").value = kind == "list" ? "" : item.e;
  var kindSelect = row.querySelector("[name=kind]");
  kindSelect.onchange = function () { showKind(row); };
  showKind(row);
  select.onchange = function () { offerChoices(row); };
  row.insertCell(-1).innerHTML = '<input type="button" value="Remove" onclick="this.parentNode.parentNode.remove()">';
}
function collect(form) {
  var rows = document.getElementById("conditions").rows, lines = [];
  for (var i = 1, n = 0; i < rows.length; i++, n++) {
    var r = rows[i], q = function (name) { return r.querySelector("[name=" + name + "]"); };
    var bit = function (name) { return q(name).checked ? "1" : "0"; };
    var list = q("kind").value == "list";
    lines.push("rulf" + n + "=" + q("fld").value);
    lines.push("ruli" + n + "=" + (parseInt(q("ind").value, 10) || 0));
    lines.push("rulb" + n + "=" + bit("xstart") + bit("xend") + bit("case") + bit("whole") + bit("not") +
               (list ? "1" : "0"));
    if (list) {
      var values = r.querySelectorAll("[name=val]");
      for (var k = 0; k < values.length; k++) lines.push("rull" + n + "_" + k + "=" + values[k].value);
    } else {
      lines.push("ruls" + n + "=" + q("start").value);
      lines.push("rule" + n + "=" + q("end").value);
    }
  }
  form.returnv.value = lines.join("\n");
  return true;
}
window.onload = function () { for (var i = 0; i < filterItems.length; i++) addRow(filterItems[i]); };
</script>
</head>
<body bgcolor="#FFFFFF">
<h3><#TITLE></h3>
<#ALERTINFO>
<form method="post" action="filterapply" onsubmit="return collect(this);">
<#HIDDEN>
<input type="hidden" name="returnv" value="">
<p>Records: <select name="USELIST"><#LIST></select></p>
<table id="conditions" border="1" cellspacing="0" cellpadding="2">
<tr><th>Indent</th><th>Field</th><th></th><th>Test</th><th>Values, or from / to</th><th></th></tr>
</table>
<p><input type="button" value="Add condition" onclick="addRow()"></p>
<input type="submit" value="OK"> <input type="button" value="Cancel" onclick="history.back()">
<a href="javascript:openhelp('filter')">Help</a>
</form>
</body>
</html>
)KW";

// The reader of this page shape is offerChoices() in the filter page: it parses the answer as
// HTML, takes the first pre element, splits its text at line breaks and makes an option of each
// line that isn't empty. Values therefore go one to a line: "Red", line break, "Blue", line break
// gives two options, the empty piece after the last break being skipped. A value with a line break
// inside would turn into two choices. A < or & in a value must be written as an entity, which
// textContent turns back into the character. Without the pre element the field gets no choices.
const char* const ComboPageTemplate = R"KW(<html>
<head>
<meta charset="utf-8">
<title>Values</title>
</head>
<body>
<pre>
<#VALUES></pre>
</body>
</html>
)KW";
