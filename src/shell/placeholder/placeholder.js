// Stands in for the page's script bundle so that a build without the page still loads
// a module script the way the real page does.
document.documentElement.dataset.view = location.hash === "#picker" ? "picker" : "main";
