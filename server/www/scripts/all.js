// Scripts every page links.

// Every page calls this once its body has loaded.
function bodyOnLoad() {}

// The heading parts round their corners through this; plain corners do.
var Rico = Rico || {};
Rico.Corner = Rico.Corner || {
  round: function (id) { return document.getElementById(id); }
};
