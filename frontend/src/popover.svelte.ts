// The settings popover's links out of the app and the one line it shows about them.

import { readUpdateInfo } from './model';
import type { Bridge } from './shell';
import { POPOVER } from './texts';

export class PopoverLinks {
  #note = $state('');
  readonly #bridge: Bridge;
  readonly #websiteAddress: string;
  readonly #downloadsAddress: string;

  constructor(bridge: Bridge, websiteAddress: string, downloadsAddress: string) {
    this.#bridge = bridge;
    this.#websiteAddress = websiteAddress;
    this.#downloadsAddress = downloadsAddress;
  }

  get note(): string {
    return this.#note;
  }

  async checkUpdates(): Promise<void> {
    try {
      const info = readUpdateInfo(await this.#bridge.invoke('check_updates'));
      if (!info) throw new Error('unreadable');
      this.#note = info.available ? POPOVER.updateAvailable(info.latest) : POPOVER.upToDate(info.current);
    } catch {
      this.#note = POPOVER.updateUnknown;
    }
  }

  async openDownloads(): Promise<void> {
    try {
      await this.#bridge.invoke('open_downloads');
    } catch {
      this.#note = POPOVER.downloadsFailed(this.#downloadsAddress);
    }
  }

  async openWebsite(): Promise<void> {
    try {
      await this.#bridge.invoke('open_website');
    } catch {
      this.#note = POPOVER.websiteFailed(this.#websiteAddress);
    }
  }
}
