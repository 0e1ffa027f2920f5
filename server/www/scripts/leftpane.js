// The desktop song list (left frame). "Select" copies a row into the
// request form of the right frame without asking the server; a list left
// alone warns, then resets both lower frames.

var timePeriod = 120000;  // idle time before the warning, ms
var warnPeriod = 15000;   // time the warning stays before the reset, ms
var timeoutObject = null; // the idle timer
var closeObject = null;   // the close timer

function transferText(form) {
  var target = parent.frames["right_frame"].document.forms["requestform"];
  if (!target) return;
  target.SongNumber.value = form.SongNumber.value;
  target.Title.value = form.Title.value;
  target.Artist.value = form.Artist.value;
}

function resetTimeout() {
  clearTimeout(timeoutObject);
  timeoutObject = setTimeout('promptForClose()', timePeriod);
}

// Only a page that lists songs carries the warning; any other page just
// waits again.
function promptForClose() {
  var block = document.getElementById("autoCloseDiv");
  if (!block) {
    resetTimeout();
    return;
  }
  block.style.display = "block";
  closeObject = setTimeout('definitelyClose()', warnPeriod);
}

function cancelClose() {
  clearTimeout(closeObject);
  var block = document.getElementById("autoCloseDiv");
  if (block) block.style.display = "none";
}

function definitelyClose() {
  top.opener = window;
  parent.frames[1].location = "search.htm";
  parent.frames[2].location.reload();
}
