// The photo editor: one image edited before it is sent (crop and quarter
// turns, free drawing, text, five shapes, eight steps of undo), returned as a
// new file at most 1,600 px on its longest side, or nothing when cancelled.
// All tool coordinates and sizes are in pixels of the working canvas; the
// overlay canvas above it shows the crop frame and what a drag is drawing.
import { html, nothing, render, type TemplateResult } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import { styleMap } from 'lit-html/directives/style-map.js';
import { DisposableScope } from '../shell/disposable';
import { makeElement } from '../shell/dom';
import { translate, type TranslationKey } from '../shell/i18n';
import { openModal } from '../shell/kit/modal';
import { createLogger } from '../shell/logger';
import { readPref, writePref } from '../shell/preferences';
import {
  arrowShape,
  baseSize,
  cloudShape,
  cropArea,
  cropGrabAt,
  dragCrop,
  exportedFile,
  fitDisplay,
  HANDLE_GRAB_PX,
  HANDLE_SIZE_PX,
  isShapeDrag,
  JPEG_QUALITY,
  PEN_COLOR_KEY,
  PEN_SIZE,
  screenToCanvas,
  SHAPE_COLOR_KEY,
  SHAPE_KINDS,
  SHAPE_SIZE,
  sizeWithin,
  sliderDotPx,
  spanBox,
  starPoints,
  swatchOrDefault,
  SWATCHES,
  TEXT_COLOR_KEY,
  TEXT_SIZE,
  textOutlineColor,
  UndoStack,
  type CropGrab,
  type Point,
  type Rect,
  type ShapeKind,
  type SizeRange,
  type Tool,
} from './photo_editor_rules';
import './photo_editor.css';

export { isEditableImage } from './photo_editor_rules';

const log = createLogger('photo-editor');

const SHAPE_LABELS: Readonly<Record<ShapeKind, TranslationKey>> = {
  circle: 'photoEditor.shapeCircle',
  rect: 'photoEditor.shapeRect',
  star: 'photoEditor.shapeStar',
  cloud: 'photoEditor.shapeCloud',
  arrow: 'photoEditor.shapeArrow',
};

interface Snapshot {
  width: number;
  height: number;
  pixels: ImageData;
}

interface OpenText {
  box: HTMLTextAreaElement;
  anchor: Point;
}

function savePref(key: string, value: unknown): void {
  try {
    writePref(key, value);
  } catch (err) {
    log.warn('Could not store a preference', { key, err: String(err) });
  }
}

/** Edits the image; resolves to the edited file, the unchanged file when it cannot be decoded, or null. */
export function PhotoEditor(file: File): Promise<File | null> {
  return new Promise((resolve) => {
    const scope = new DisposableScope();
    let result: File | null = null;

    const root = makeElement('div', { class: 'pe-root' });
    render(
      html`<div class="pe-canvas-area">
          <div class="pe-stage">
            <canvas class="pe-base"></canvas>
            <canvas class="pe-overlay"></canvas>
          </div>
        </div>
        <div class="pe-subrow"></div>
        <div class="pe-tools"></div>
        <div class="pe-actions"></div>`,
      root,
    );
    const area = root.querySelector<HTMLElement>('.pe-canvas-area')!;
    const stage = root.querySelector<HTMLElement>('.pe-stage')!;
    const base = root.querySelector<HTMLCanvasElement>('.pe-base')!;
    const overlay = root.querySelector<HTMLCanvasElement>('.pe-overlay')!;
    const subrow = root.querySelector<HTMLElement>('.pe-subrow')!;
    const toolsRow = root.querySelector<HTMLElement>('.pe-tools')!;
    const actionsRow = root.querySelector<HTMLElement>('.pe-actions')!;
    const bctx = base.getContext('2d', { willReadFrequently: true })!;
    const octx = overlay.getContext('2d')!;

    const modal = openModal({
      content: root,
      closeOnBackdrop: false,
      className: 'photo-editor-modal',
      overlayAttrs: { class: 'modal-overlay visible photo-editor-modal-container' },
      onClose: () => {
        scope.destroy();
        resolve(result);
      },
    });
    const finish = (value: File | null): void => {
      result = value;
      modal.close();
    };

    // State.
    let tool: Tool = 'none';
    let shapeKind: ShapeKind = 'circle';
    let filled = false;
    let penColor = swatchOrDefault(readPref(PEN_COLOR_KEY, SWATCHES[0] as string));
    let textColor = swatchOrDefault(readPref(TEXT_COLOR_KEY, SWATCHES[0] as string));
    let shapeColor = swatchOrDefault(readPref(SHAPE_COLOR_KEY, SWATCHES[0] as string));
    let penSize = sizeWithin(readPref(PEN_SIZE.key, PEN_SIZE.fallback), PEN_SIZE);
    let textSize = sizeWithin(readPref(TEXT_SIZE.key, TEXT_SIZE.fallback), TEXT_SIZE);
    let shapeSize = sizeWithin(readPref(SHAPE_SIZE.key, SHAPE_SIZE.fallback), SHAPE_SIZE);
    let crop: Rect = { x: 0, y: 0, w: 1, h: 1 };
    let scale = 1;
    let loaded = false;
    let exporting = false;
    const undo = new UndoStack<Snapshot>();
    let pen: Point[] | null = null;
    let shape: { start: Point; end: Point } | null = null;
    let cropDrag: { grab: CropGrab; from: Point; start: Rect } | null = null;
    let text: OpenText | null = null;

    const W = (): number => base.width;
    const H = (): number => base.height;
    const fullRect = (): Rect => ({ x: 0, y: 0, w: W(), h: H() });

    // Fitting and drawing the overlay.

    function fit(): void {
      if (!loaded) return;
      const shown = fitDisplay(area.clientWidth, area.clientHeight, W(), H());
      scale = shown.scale;
      for (const el of [stage, base, overlay]) {
        el.style.setProperty('width', `${shown.width}px`);
        el.style.setProperty('height', `${shown.height}px`);
      }
      drawOverlay();
    }

    function drawOverlay(): void {
      octx.clearRect(0, 0, overlay.width, overlay.height);
      if (tool === 'crop') drawCropFrame();
      else if (tool === 'pen' && pen) strokePen(octx, pen);
      else if (tool === 'shape' && shape && isShapeDrag(shape.start, shape.end))
        drawShape(octx, shape.start, shape.end);
    }

    function drawCropFrame(): void {
      const px = (n: number): number => screenToCanvas(n, scale);
      const { x, y, w, h } = crop;
      octx.save();
      octx.fillStyle = 'rgba(0,0,0,0.55)';
      octx.beginPath();
      octx.rect(0, 0, W(), H());
      octx.rect(x, y, w, h);
      octx.fill('evenodd');
      octx.strokeStyle = 'rgba(255,255,255,0.9)';
      octx.lineWidth = px(2);
      octx.strokeRect(x, y, w, h);
      octx.strokeStyle = 'rgba(255,255,255,0.35)';
      octx.lineWidth = px(1);
      octx.beginPath();
      for (const f of [1 / 3, 2 / 3]) {
        octx.moveTo(x + w * f, y);
        octx.lineTo(x + w * f, y + h);
        octx.moveTo(x, y + h * f);
        octx.lineTo(x + w, y + h * f);
      }
      octx.stroke();
      octx.fillStyle = '#ffffff';
      const s = px(HANDLE_SIZE_PX);
      for (const [cx, cy] of [
        [x, y],
        [x + w, y],
        [x, y + h],
        [x + w, y + h],
      ] as const) {
        octx.fillRect(cx - s / 2, cy - s / 2, s, s);
      }
      octx.restore();
    }

    function strokePen(ctx: CanvasRenderingContext2D, points: Point[]): void {
      const first = points[0];
      if (!first) return;
      ctx.save();
      ctx.strokeStyle = penColor;
      ctx.lineWidth = penSize;
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.beginPath();
      ctx.moveTo(first.x, first.y);
      if (points.length === 1) ctx.lineTo(first.x + 0.05, first.y);
      for (const p of points.slice(1)) ctx.lineTo(p.x, p.y);
      ctx.stroke();
      ctx.restore();
    }

    function drawShape(ctx: CanvasRenderingContext2D, start: Point, end: Point): void {
      const box = spanBox(start, end);
      ctx.save();
      ctx.strokeStyle = shapeColor;
      ctx.fillStyle = shapeColor;
      ctx.lineWidth = shapeSize;
      ctx.lineJoin = 'round';
      ctx.lineCap = 'round';
      const finishPath = (): void => {
        if (filled) ctx.fill();
        else ctx.stroke();
      };
      switch (shapeKind) {
        case 'circle':
          ctx.beginPath();
          ctx.ellipse(
            box.x + box.w / 2,
            box.y + box.h / 2,
            Math.max(0.01, box.w / 2),
            Math.max(0.01, box.h / 2),
            0,
            0,
            Math.PI * 2,
          );
          finishPath();
          break;
        case 'rect':
          ctx.beginPath();
          ctx.rect(box.x, box.y, box.w, box.h);
          finishPath();
          break;
        case 'star': {
          const pts = starPoints(box);
          ctx.beginPath();
          pts.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
          ctx.closePath();
          finishPath();
          break;
        }
        case 'cloud': {
          const c = cloudShape(box);
          ctx.beginPath();
          roundedRect(ctx, c.base.x, c.base.y, c.base.w, c.base.h, c.base.radius);
          for (const p of c.puffs) {
            ctx.moveTo(p.x + p.r, p.y);
            ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
          }
          ctx.fill();
          break;
        }
        case 'arrow': {
          const a = arrowShape(start, end, shapeSize);
          ctx.beginPath();
          ctx.moveTo(start.x, start.y);
          ctx.lineTo(a.shaftEnd.x, a.shaftEnd.y);
          ctx.stroke();
          ctx.beginPath();
          ctx.moveTo(a.head[0].x, a.head[0].y);
          ctx.lineTo(a.head[1].x, a.head[1].y);
          ctx.lineTo(a.head[2].x, a.head[2].y);
          ctx.closePath();
          ctx.fill();
          break;
        }
      }
      ctx.restore();
    }

    // Changes of the base canvas.

    function snapshot(): void {
      undo.push({ width: W(), height: H(), pixels: bctx.getImageData(0, 0, W(), H()) });
      renderBars();
    }

    /** Gives both canvases a new size and the base new pixels from a source of that size. */
    function resize(width: number, height: number, paint: (ctx: CanvasRenderingContext2D) => void): void {
      base.width = width;
      base.height = height;
      overlay.width = width;
      overlay.height = height;
      bctx.clearRect(0, 0, width, height);
      paint(bctx);
      crop = fullRect();
    }

    function applyCrop(): void {
      const cut = cropArea(crop, W(), H());
      if (!cut) return;
      snapshot();
      const pixels = bctx.getImageData(cut.x, cut.y, cut.w, cut.h);
      resize(cut.w, cut.h, (ctx) => ctx.putImageData(pixels, 0, 0));
      fit();
    }

    function rotate(): void {
      snapshot();
      const copy = makeElement('canvas') as HTMLCanvasElement;
      copy.width = W();
      copy.height = H();
      copy.getContext('2d')!.drawImage(base, 0, 0);
      resize(H(), W(), (ctx) => {
        ctx.save();
        ctx.translate(copy.height, 0);
        ctx.rotate(Math.PI / 2);
        ctx.drawImage(copy, 0, 0);
        ctx.restore();
      });
      fit();
    }

    function undoStep(): void {
      const last = undo.pop();
      if (!last) return;
      dropText();
      resize(last.width, last.height, (ctx) => ctx.putImageData(last.pixels, 0, 0));
      renderBars();
      fit();
    }

    // Text boxes.

    function dropText(): void {
      const open = text;
      text = null;
      open?.box.remove();
    }

    function commitText(): void {
      const open = text;
      if (!open) return;
      text = null;
      const value = open.box.value;
      open.box.remove();
      if (value.trim() === '') return;
      snapshot();
      bctx.save();
      bctx.font = `bold ${textSize}px sans-serif`;
      bctx.textBaseline = 'top';
      bctx.lineJoin = 'round';
      bctx.lineWidth = Math.max(2, textSize / 10);
      bctx.strokeStyle = textOutlineColor(textColor);
      bctx.fillStyle = textColor;
      value.split('\n').forEach((line, i) => {
        const y = open.anchor.y + i * 1.25 * textSize;
        bctx.strokeText(line, open.anchor.x, y);
        bctx.fillText(line, open.anchor.x, y);
      });
      bctx.restore();
    }

    function styleText(): void {
      if (!text) return;
      text.box.style.setProperty('color', textColor);
      text.box.style.setProperty('font-size', `${Math.max(10, textSize * scale)}px`);
      growText(text.box);
    }

    function growText(box: HTMLTextAreaElement): void {
      box.style.setProperty('width', '40px');
      box.style.setProperty('height', 'auto');
      box.style.setProperty('width', `${Math.max(40, box.scrollWidth + 4)}px`);
      box.style.setProperty('height', `${box.scrollHeight}px`);
    }

    function openText(display: Point, anchor: Point): void {
      commitText();
      const box = makeElement('textarea', { class: 'pe-text-input', rows: '1', spellcheck: 'false' });
      box.style.setProperty('left', `${display.x}px`);
      box.style.setProperty('top', `${display.y}px`);
      box.style.setProperty('font-weight', 'bold');
      const open: OpenText = { box, anchor };
      text = open;
      box.addEventListener('input', () => growText(box), { signal: scope.signal });
      box.addEventListener(
        'keydown',
        (e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            commitText();
          } else if (e.key === 'Escape') {
            // The box goes; the editor stays.
            e.preventDefault();
            e.stopPropagation();
            if (text === open) dropText();
          }
        },
        { signal: scope.signal },
      );
      box.addEventListener(
        'blur',
        (e) => {
          // The text tool's own swatches and slider restyle the open box rather than end it.
          const to = e.relatedTarget;
          if (text !== open || (to instanceof Node && subrow.contains(to))) return;
          commitText();
        },
        { signal: scope.signal },
      );
      stage.appendChild(box);
      styleText();
      requestAnimationFrame(() => box.focus());
    }

    // Pointer input on the overlay.

    function canvasPoint(e: PointerEvent): Point {
      const r = overlay.getBoundingClientRect();
      return {
        x: ((e.clientX - r.left) * W()) / Math.max(1, r.width),
        y: ((e.clientY - r.top) * H()) / Math.max(1, r.height),
      };
    }

    scope.onEvent(overlay, 'pointerdown', (e) => {
      if (!loaded || e.button !== 0) return;
      const p = canvasPoint(e);
      if (tool === 'text') {
        e.preventDefault();
        const r = overlay.getBoundingClientRect();
        openText({ x: e.clientX - r.left, y: e.clientY - r.top }, p);
        return;
      }
      if (tool === 'crop') {
        const grab = cropGrabAt(crop, p.x, p.y, screenToCanvas(HANDLE_GRAB_PX, scale));
        if (grab) cropDrag = { grab, from: p, start: { ...crop } };
      } else if (tool === 'pen') {
        pen = [p];
      } else if (tool === 'shape') {
        shape = { start: p, end: p };
      } else {
        return;
      }
      overlay.setPointerCapture?.(e.pointerId);
      drawOverlay();
    });

    scope.onEvent(overlay, 'pointermove', (e) => {
      if (!cropDrag && !pen && !shape) return;
      const p = canvasPoint(e);
      if (cropDrag) {
        crop = dragCrop(cropDrag.start, cropDrag.grab, p.x - cropDrag.from.x, p.y - cropDrag.from.y, W(), H());
      } else if (pen) {
        pen.push(p);
      } else if (shape) {
        shape.end = p;
      }
      drawOverlay();
    });

    const release = (): void => {
      cropDrag = null;
      if (pen) {
        const points = pen;
        pen = null;
        snapshot();
        strokePen(bctx, points);
      } else if (shape) {
        const { start, end } = shape;
        shape = null;
        if (isShapeDrag(start, end)) {
          snapshot();
          drawShape(bctx, start, end);
        }
      }
      drawOverlay();
    };
    scope.onEvent(overlay, 'pointerup', release);
    scope.onEvent(overlay, 'pointercancel', () => {
      cropDrag = null;
      pen = null;
      shape = null;
      drawOverlay();
    });

    // Tools and their rows.

    function selectTool(next: Tool): void {
      const target = next === tool ? 'none' : next;
      if (tool === 'crop') applyCrop();
      // A box that lost the focus to its own options is still open: it is kept, as any other box was.
      commitText();
      pen = null;
      shape = null;
      cropDrag = null;
      tool = target;
      if (tool === 'crop') crop = fullRect();
      renderBars();
      fit();
    }

    const swatches = (current: string, pick: (c: string) => void): TemplateResult =>
      html`<div class="pe-swatches">
        ${SWATCHES.map(
          (c) =>
            html`<button
              type="button"
              class=${classMap({ 'pe-swatch': true, active: c === current })}
              style=${styleMap({ backgroundColor: c })}
              aria-label=${c}
              @click=${() => pick(c)}
            ></button>`,
        )}
      </div>`;

    const slider = (range: SizeRange, value: number, f: number, set: (v: number) => void): TemplateResult => {
      const dot = sliderDotPx(value, f);
      return html`<div class="pe-size">
        <input
          class="pe-slider"
          type="range"
          min=${range.min}
          max=${range.max}
          step="1"
          .value=${String(value)}
          @input=${(e: Event) => set(Number((e.target as HTMLInputElement).value))}
        />
        <span class="pe-size-dot" style=${styleMap({ width: `${dot}px`, height: `${dot}px` })}></span>
      </div>`;
    };

    function subrowTemplate(): TemplateResult | typeof nothing {
      switch (tool) {
        case 'crop':
          return html`<button type="button" class="pe-btn" @click=${rotate}>
            ${translate('photoEditor.rotate')}
          </button>`;
        case 'pen':
          return html`${swatches(penColor, (c) => {
            penColor = c;
            savePref(PEN_COLOR_KEY, c);
            renderBars();
          })}
          ${slider(PEN_SIZE, penSize, 1, (v) => {
            penSize = v;
            savePref(PEN_SIZE.key, v);
            renderBars();
          })}`;
        case 'text':
          return html`${swatches(textColor, (c) => {
            textColor = c;
            savePref(TEXT_COLOR_KEY, c);
            styleText();
            renderBars();
            text?.box.focus();
          })}
          ${slider(TEXT_SIZE, textSize, 0.3, (v) => {
            textSize = v;
            savePref(TEXT_SIZE.key, v);
            styleText();
            renderBars();
          })}`;
        case 'shape':
          return html`<div class="pe-shapes">
              ${SHAPE_KINDS.map(
                (k) =>
                  html`<button
                    type="button"
                    class=${classMap({ 'pe-btn': true, active: k === shapeKind })}
                    data-shape=${k}
                    @click=${() => {
                      shapeKind = k;
                      renderBars();
                    }}
                  >
                    ${translate(SHAPE_LABELS[k])}
                  </button>`,
              )}
              <button
                type="button"
                class=${classMap({ 'pe-btn': true, 'pe-fill': true, active: filled })}
                aria-pressed=${filled ? 'true' : 'false'}
                @click=${() => {
                  filled = !filled;
                  renderBars();
                }}
              >
                ${translate('photoEditor.filled')}
              </button>
            </div>
            ${swatches(shapeColor, (c) => {
              shapeColor = c;
              savePref(SHAPE_COLOR_KEY, c);
              renderBars();
            })}
            ${slider(SHAPE_SIZE, shapeSize, 1, (v) => {
              shapeSize = v;
              savePref(SHAPE_SIZE.key, v);
              renderBars();
            })}`;
        default:
          return nothing;
      }
    }

    const toolButton = (t: Tool, label: TranslationKey): TemplateResult =>
      html`<button
        type="button"
        class=${classMap({ 'pe-btn': true, 'pe-tool': true, active: tool === t })}
        data-tool=${t}
        @click=${() => selectTool(t)}
      >
        ${translate(label)}
      </button>`;

    function renderBars(): void {
      subrow.hidden = tool === 'none';
      render(subrowTemplate(), subrow);
      render(
        html`${toolButton('crop', 'photoEditor.crop')} ${toolButton('pen', 'photoEditor.draw')}
          ${toolButton('text', 'photoEditor.text')} ${toolButton('shape', 'photoEditor.shapes')}
          <button type="button" class="pe-btn pe-undo" ?disabled=${undo.size === 0} @click=${undoStep}>
            ${translate('photoEditor.undo')}
          </button>`,
        toolsRow,
      );
      render(
        html`<button type="button" class="pe-btn pe-cancel" @click=${() => finish(null)}>
            ${translate('photoEditor.cancel')}
          </button>
          <button type="button" class="pe-btn pe-done" ?disabled=${exporting || !loaded} @click=${done}>
            ${translate('photoEditor.done')}
          </button>`,
        actionsRow,
      );
    }

    function done(): void {
      if (exporting || !loaded) return;
      if (tool === 'crop') {
        applyCrop();
        crop = fullRect();
      }
      commitText();
      exporting = true;
      renderBars();
      const out = exportedFile(file.name, file.type);
      const failed = (reason: unknown): void => {
        log.warn('Export failed', { reason: String(reason) });
        exporting = false;
        renderBars();
      };
      try {
        base.toBlob(
          (blob) => {
            if (!blob) return failed('toBlob failed');
            finish(new File([blob], out.name, { type: out.type }));
          },
          out.type,
          out.type === 'image/jpeg' ? JPEG_QUALITY : undefined,
        );
      } catch (err) {
        failed(err);
      }
    }

    // Loading.

    const url = URL.createObjectURL(file);
    scope.addCleanup(() => URL.revokeObjectURL(url));
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      if (scope.destroyed) return;
      const size = baseSize(img.naturalWidth, img.naturalHeight);
      base.width = overlay.width = size.width;
      base.height = overlay.height = size.height;
      bctx.drawImage(img, 0, 0, size.width, size.height);
      crop = fullRect();
      loaded = true;
      renderBars();
      const frame = requestAnimationFrame(fit);
      scope.addCleanup(() => cancelAnimationFrame(frame));
    };
    img.onerror = () => {
      // What cannot be decoded here is sent as it is.
      log.warn('Image could not be decoded', { type: file.type });
      if (!scope.destroyed) finish(file);
    };
    img.src = url;

    scope.onEvent(window, 'resize', fit);
    renderBars();
  });
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}
