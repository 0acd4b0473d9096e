// Telling a click on a mascot from a press that moves the window: the primary button of the
// primary pointer, captured, becomes a drag once it is 4 px (straight line) from where it went down.

export const DRAG_THRESHOLD_PX = 4;

export interface PressPoint {
  pointerId: number;
  isPrimary: boolean;
  button: number;
  buttons: number;
  clientX: number;
  clientY: number;
}

export class PressTracker {
  private dragged = false;
  private pointerId: number | null = null;
  private startX = 0;
  private startY = 0;

  /** True when this press is tracked (the caller then captures the pointer). */
  down(point: PressPoint): boolean {
    if (!point.isPrimary || point.button !== 0) return false;
    this.dragged = false;
    this.pointerId = point.pointerId;
    this.startX = point.clientX;
    this.startY = point.clientY;
    return true;
  }

  /** True once, when the press becomes a window drag (the caller releases the capture and starts it). */
  move(point: PressPoint): boolean {
    if (this.pointerId === null || point.pointerId !== this.pointerId) return false;
    if ((point.buttons & 1) === 0) return false;
    const distance = Math.hypot(point.clientX - this.startX, point.clientY - this.startY);
    if (distance < DRAG_THRESHOLD_PX) return false;
    this.dragged = true;
    this.pointerId = null;
    return true;
  }

  /** Pointer up or cancelled. */
  end(pointerId: number): void {
    if (pointerId === this.pointerId) this.pointerId = null;
  }

  /** Whether a click toggles the panel: always from the keyboard (detail 0), else only without a drag. */
  clickToggles(detail: number): boolean {
    return detail === 0 || !this.dragged;
  }
}
