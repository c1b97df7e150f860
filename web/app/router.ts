// The main window's two pages and the listeners told of each change.
export type PageId = 'connect' | 'main';

export class PageRouter {
  private current: PageId;
  private readonly listeners: Array<(page: PageId) => void> = [];

  constructor(start: PageId = 'connect') {
    this.current = start;
  }

  navigate(page: PageId): void {
    if (page === this.current) return;
    this.current = page;
    for (const listener of [...this.listeners]) listener(page);
  }

  getCurrentPage(): PageId {
    return this.current;
  }

  onNavigate(listener: (page: PageId) => void): () => void {
    this.listeners.push(listener);
    return () => {
      const i = this.listeners.indexOf(listener);
      if (i >= 0) this.listeners.splice(i, 1);
    };
  }
}
