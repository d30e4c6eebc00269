// The tool bar of the notice and law views: zoom, print, export.
var viewZoom = 100;
// Makes the content larger (true) or smaller (false), in steps of 10%.
function zoomContent(larger) {
  viewZoom = Math.max(50, Math.min(300, viewZoom + (larger ? 10 : -10)));
  var e = document.getElementById('ctl_content');
  if (e) e.style.fontSize = viewZoom + '%';
}
// Puts the content on the clipboard as a table-friendly selection, ready to
// paste into a spreadsheet.
function exportExcel() {
  var e = document.getElementById('ctl_content');
  if (!e) return;
  var range = document.createRange();
  range.selectNodeContents(e);
  var sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
  try { document.execCommand('copy'); } catch (err) {}
  sel.removeAllRanges();
}
