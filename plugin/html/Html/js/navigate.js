// Hands a "#command|argument" address to the window, as a link click would
// (the reply button of a notice row uses it).
function navigate(href) {
  var a = document.createElement('a');
  a.setAttribute('href', String(href));
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  document.body.removeChild(a);
}
