// Entry of the web application in every window. Start-up by window label is
// not built yet: every window gets the placeholder page.

// The style-nonce patches must be in place before any view is built.
import '../shell/dom';

function mountPlaceholder(root: HTMLElement): void {
  const page = document.createElement('div');
  page.className = 'placeholder-page';
  const logo = document.createElement('img');
  logo.src = '/halvo-logo.svg';
  logo.width = 96;
  logo.height = 96;
  logo.alt = '';
  const title = document.createElement('h1');
  title.textContent = 'Halvo';
  page.append(logo, title);
  root.replaceChildren(page);
}

function start(): void {
  document.getElementById('boot-splash')?.remove();
  const root = document.getElementById('app');
  if (root) mountPlaceholder(root);
}

start();
