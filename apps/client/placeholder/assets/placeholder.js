// Shows the client's version when the page runs inside the client's window.
const shell = window.__CORVANTIQUE_SHELL__;
if (shell) {
  shell.appVersion().then((v) => {
    document.getElementById('version').textContent = 'Version ' + v;
  });
}
