// Inside the client's window: shows the client's version and offers to start
// the local server, as the real interface does when it is told to use it.
const shell = window.__CORVANTIQUE_SHELL__;
if (shell) {
  shell.appVersion().then((v) => {
    document.getElementById('version').textContent = 'Version ' + v;
  });
  const button = document.getElementById('start-server');
  const state = document.getElementById('server-state');
  const url = 'http://127.0.0.1:22050';
  button.hidden = false;
  button.addEventListener('click', () => {
    state.textContent = 'Starting ' + url + ' ...';
    shell
      .invoke('ensure_local_server', { url })
      .then(() => fetch(url + '/health'))
      .then((r) => { state.textContent = url + ' answers (' + r.status + ')'; })
      .catch((e) => { state.textContent = 'Not started: ' + e; });
  });
}
