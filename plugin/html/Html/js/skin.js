// The page's skin: "?skin=<name>" picks skin/<name>/ for the style sheet and
// the pictures; a name with other characters than letters, digits, "-" and
// "_" falls back to "default".
(function () {
  var m = /[?&]skin=([^&#]*)/.exec(window.location.search);
  var name = m ? decodeURIComponent(m[1]) : 'default';
  if (!/^[A-Za-z0-9_-]+$/.test(name)) name = 'default';
  var base = document.currentScript ? document.currentScript.src.replace(/js\/skin\.js.*$/, '') : '';
  window.vostrySkinDir = base + 'skin/' + name + '/';
  document.write('<link rel="stylesheet" type="text/css" href="' + window.vostrySkinDir + 'style.css">');
})();

// Sets a picture of the skin by element id and file name.
function setSkinImage(id, file) {
  var e = document.getElementById(id);
  if (e) e.src = window.vostrySkinDir + 'images/' + file;
}

// PNG pictures need no fixing in this browser; kept for the pages that call it.
function fixPNG(img) {}
