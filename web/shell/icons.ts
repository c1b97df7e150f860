// Line icons drawn on a 24-unit grid as inline vector graphics. The drawings
// carry no colour or stroke settings of their own (a few dots and bars are
// filled in the current colour); the frame made by renderIcon gives them the
// text colour of the place where they stand.
import './shell.css';

const SVG_NS = 'http://www.w3.org/2000/svg';

const PHONE =
  '<path d="M5 3h3.5l1.8 4.5-2.3 1.5a12 12 0 0 0 7 7l1.5-2.3 4.5 1.8V19a2 2 0 0 1-2 2A17 17 0 0 1 3 5a2 2 0 0 1 2-2z"/>';
const PERSON = '<circle cx="9" cy="8" r="4"/><path d="M2 21v-1a6 6 0 0 1 6-6h2a6 6 0 0 1 6 6v1"/>';
const BUBBLE = '<path d="M21 12a9 9 0 0 1-13.2 8L3 21l1.1-4.6A9 9 0 1 1 21 12z"/>';
const SPEAKER = '<polygon points="11 5 6 9 2 9 2 15 6 15 11 19 11 5"/>';
const LENS = '<circle cx="11" cy="11" r="7"/><line x1="21" y1="21" x2="16" y2="16"/>';
const TRAY = '<path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/>';
const MIC_FOOT = '<line x1="12" y1="18" x2="12" y2="22"/><line x1="8" y1="22" x2="16" y2="22"/>';
const AT = '<circle cx="12" cy="12" r="4"/><path d="M16 8v5a3 3 0 0 0 6 0v-1a10 10 0 1 0-3.9 7.9"/>';
const REPEAT =
  '<polyline points="17 2 21 6 17 10"/><path d="M3 12v-2a4 4 0 0 1 4-4h14"/><polyline points="7 22 3 18 7 14"/><path d="M21 12v2a4 4 0 0 1-4 4H3"/>';
const SLASH = '<line x1="2" y1="2" x2="22" y2="22"/>';
const dot = (cx: number, cy: number): string =>
  `<circle cx="${cx}" cy="${cy}" r="1.6" fill="currentColor" stroke="none"/>`;
const bar = (x: number, y: number): string =>
  `<rect x="${x}" y="${y}" width="2" height="${21 - y}" rx="0.5" fill="currentColor"/>`;

/** Icon name to the inner markup of its drawing, in table order. */
export const IconTable: Readonly<Record<string, string>> = {
  mic: `<rect x="9" y="2" width="6" height="12" rx="3"/><path d="M5 10v1a7 7 0 0 0 14 0v-1"/>${MIC_FOOT}`,
  'mic-off': `<path d="M15 9.3V5a3 3 0 0 0-5.7-1.3"/><path d="M9 9v2a3 3 0 0 0 5.1 2.1"/><path d="M19 10v1a7 7 0 0 1-.9 3.4"/><path d="M5 10v1a7 7 0 0 0 11.5 5.4"/>${MIC_FOOT}${SLASH}`,
  headphones:
    '<path d="M3 18v-6a9 9 0 0 1 18 0v6"/><rect x="3" y="14" width="4" height="7" rx="1.5"/><rect x="17" y="14" width="4" height="7" rx="1.5"/>',
  'headphones-off': `<path d="M3 18v-6a9 9 0 0 1 1.8-5.4"/><path d="M8.1 3.9A9 9 0 0 1 21 12v4"/><rect x="3" y="14" width="4" height="7" rx="1.5"/><path d="M17 17v2.5a1.5 1.5 0 0 0 1.5 1.5h.5"/>${SLASH}`,
  camera:
    '<path d="M4 7h3l2-3h6l2 3h3a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V9a2 2 0 0 1 2-2z"/><circle cx="12" cy="13" r="4"/>',
  'camera-off': `<path d="M9.5 4H15l2 3h3a2 2 0 0 1 2 2v8.5"/><path d="M18 20H4a2 2 0 0 1-2-2V9a2 2 0 0 1 2-2h3"/><path d="M9.2 10.2a4 4 0 0 0 5.6 5.6"/>${SLASH}`,
  monitor:
    '<rect x="2" y="3" width="20" height="14" rx="2"/><line x1="8" y1="21" x2="16" y2="21"/><line x1="12" y1="17" x2="12" y2="21"/>',
  smartphone: '<rect x="6" y="2" width="12" height="20" rx="2"/><line x1="11" y1="18" x2="13" y2="18"/>',
  'monitor-off': `<path d="M17 17H4a2 2 0 0 1-2-2V5c0-.6.3-1.1.7-1.5"/><path d="M7 3h13a2 2 0 0 1 2 2v10c0 .5-.2 1-.6 1.4"/><line x1="8" y1="21" x2="16" y2="21"/><line x1="12" y1="17" x2="12" y2="21"/>${SLASH}`,
  phone: PHONE,
  'phone-off': `<path d="M10.7 13.3A12 12 0 0 1 8 9l2.3-1.5L8.5 3H5a2 2 0 0 0-2 2 17 17 0 0 0 4.9 11.1"/><path d="M11 16.9A17 17 0 0 0 19 21a2 2 0 0 0 2-2v-3.5l-4.5-1.8-1.5 2.3"/>${SLASH}`,
  'phone-hangup':
    '<path fill="currentColor" stroke="none" d="M12 8.5c-3.7 0-7.1 1.2-9.4 3.3a1.5 1.5 0 0 0-.1 2.1l1.9 2a1.5 1.5 0 0 0 1.9.2l2.4-1.5a1.5 1.5 0 0 0 .7-1.3v-1.7a11.5 11.5 0 0 1 5.2 0v1.7c0 .5.3 1 .7 1.3l2.4 1.5a1.5 1.5 0 0 0 1.9-.2l1.9-2a1.5 1.5 0 0 0-.1-2.1C19.1 9.7 15.7 8.5 12 8.5z"/>',
  'phone-incoming': `${PHONE}<polyline points="16 3 16 8 21 8"/><line x1="22" y1="2" x2="16" y2="8"/>`,
  'phone-outgoing': `${PHONE}<polyline points="17 2 22 2 22 7"/><line x1="16" y1="8" x2="22" y2="2"/>`,
  'phone-missed': `${PHONE}<line x1="16" y1="2" x2="22" y2="8"/><line x1="22" y1="2" x2="16" y2="8"/>`,
  'volume-2': `${SPEAKER}<path d="M15.5 8.5a5 5 0 0 1 0 7"/><path d="M19 5a10 10 0 0 1 0 14"/>`,
  'volume-x': `${SPEAKER}<line x1="16" y1="9" x2="22" y2="15"/><line x1="22" y1="9" x2="16" y2="15"/>`,
  pin: '<line x1="8" y1="3" x2="16" y2="3"/><path d="M10 3v6l-4 5v2h12v-2l-4-5V3"/><line x1="12" y1="16" x2="12" y2="22"/>',
  'pin-off': `<line x1="8" y1="3" x2="16" y2="3"/><path d="M14 3v5.5"/><path d="M10 3v2"/><path d="M9.5 10.5 6 14v2h10"/><line x1="12" y1="16" x2="12" y2="22"/>${SLASH}`,
  users: `${PERSON}<path d="M16 4.1a4 4 0 0 1 0 7.8"/><path d="M19 14.3a6 6 0 0 1 3 5.7v1"/>`,
  'user-plus': `${PERSON}<line x1="19" y1="8" x2="19" y2="14"/><line x1="16" y1="11" x2="22" y2="11"/>`,
  'user-minus': `${PERSON}<line x1="16" y1="11" x2="22" y2="11"/>`,
  'user-check': `${PERSON}<polyline points="16 11 18 13 22 9"/>`,
  'message-circle': BUBBLE,
  'layout-grid':
    '<rect x="3" y="3" width="7" height="7" rx="1"/><rect x="14" y="3" width="7" height="7" rx="1"/><rect x="3" y="14" width="7" height="7" rx="1"/><rect x="14" y="14" width="7" height="7" rx="1"/>',
  settings:
    '<polygon points="9.8 4.7 10.3 2.1 13.7 2.1 14.2 4.7 15.5 5.3 17.8 3.8 20.2 6.2 18.7 8.5 19.3 9.8 21.9 10.3 21.9 13.7 19.3 14.2 18.7 15.5 20.2 17.8 17.8 20.2 15.5 18.7 14.2 19.3 13.7 21.9 10.3 21.9 9.8 19.3 8.5 18.7 6.2 20.2 3.8 17.8 5.3 15.5 4.7 14.2 2.1 13.7 2.1 10.3 4.7 9.8 5.3 8.5 3.8 6.2 6.2 3.8 8.5 5.3"/><circle cx="12" cy="12" r="3"/>',
  smile:
    '<circle cx="12" cy="12" r="10"/><path d="M8 14a4.5 4.5 0 0 0 8 0"/><line x1="9" y1="9" x2="9.01" y2="9"/><line x1="15" y1="9" x2="15.01" y2="9"/>',
  send: '<path d="M22 2 11 13"/><path d="M22 2 15 22l-4-9-9-4z"/>',
  reply: '<polyline points="9 14 4 9 9 4"/><path d="M20 20v-5a6 6 0 0 0-6-6H4"/>',
  forward: '<polyline points="15 14 20 9 15 4"/><path d="M4 20v-5a6 6 0 0 1 6-6h10"/>',
  pencil: '<path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/><line x1="14" y1="6" x2="18" y2="10"/>',
  'trash-2':
    '<line x1="3" y1="6" x2="21" y2="6"/><path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6"/><path d="M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"/><line x1="10" y1="11" x2="10" y2="17"/><line x1="14" y1="11" x2="14" y2="17"/>',
  'file-text':
    '<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><polyline points="14 2 14 8 20 8"/><line x1="8" y1="9" x2="10" y2="9"/><line x1="8" y1="13" x2="16" y2="13"/><line x1="8" y1="17" x2="16" y2="17"/>',
  download: `${TRAY}<polyline points="7 10 12 15 17 10"/><line x1="12" y1="15" x2="12" y2="3"/>`,
  'chevron-down': '<polyline points="6 9 12 15 18 9"/>',
  'chevron-right': '<polyline points="9 6 15 12 9 18"/>',
  x: '<line x1="18" y1="6" x2="6" y2="18"/><line x1="6" y1="6" x2="18" y2="18"/>',
  eye: '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>',
  'eye-off': `<path d="M9.9 5.2A9.6 9.6 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-2.6 3.5"/><path d="M6.6 6.6A17 17 0 0 0 2 12s3.5 7 10 7a9.5 9.5 0 0 0 5.4-1.6"/><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/>${SLASH}`,
  play: '<polygon points="6 3 20 12 6 21 6 3"/>',
  pause: '<rect x="6" y="4" width="4" height="16" rx="1"/><rect x="14" y="4" width="4" height="16" rx="1"/>',
  music: '<path d="M9 18V5l12-2v13"/><circle cx="6" cy="18" r="3"/><circle cx="18" cy="16" r="3"/>',
  shuffle:
    '<polyline points="16 3 21 3 21 8"/><line x1="4" y1="20" x2="21" y2="3"/><polyline points="21 16 21 21 16 21"/><line x1="15" y1="15" x2="21" y2="21"/><line x1="4" y1="4" x2="9" y2="9"/>',
  'skip-forward': '<polygon points="5 4 15 12 5 20 5 4"/><line x1="19" y1="5" x2="19" y2="19"/>',
  'repeat-1': `${REPEAT}<path d="M11 10h1v4"/>`,
  repeat: REPEAT,
  'skip-back': '<polygon points="19 20 9 12 19 4 19 20"/><line x1="5" y1="19" x2="5" y2="5"/>',
  'list-music':
    '<line x1="3" y1="6" x2="15" y2="6"/><line x1="3" y1="12" x2="11" y2="12"/><line x1="3" y1="18" x2="9" y2="18"/><path d="M17 18V9l4-1"/><circle cx="15" cy="18" r="2"/>',
  upload: `${TRAY}<polyline points="17 8 12 3 7 8"/><line x1="12" y1="3" x2="12" y2="15"/>`,
  check: '<polyline points="20 6 9 17 4 12"/>',
  'external-link':
    '<path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"/><polyline points="15 3 21 3 21 9"/><line x1="10" y1="14" x2="21" y2="3"/>',
  loader: '<path d="M21 12a9 9 0 1 1-6.2-8.6"/>',
  'arrow-right': '<line x1="5" y1="12" x2="19" y2="12"/><polyline points="12 5 19 12 12 19"/>',
  hash: '<line x1="4" y1="9" x2="20" y2="9"/><line x1="4" y1="15" x2="20" y2="15"/><line x1="10" y1="3" x2="8" y2="21"/><line x1="16" y1="3" x2="14" y2="21"/>',
  'triangle-alert':
    '<path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12.01" y2="17"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21v-1a7 7 0 0 1 7-7h2a7 7 0 0 1 7 7v1"/>',
  palette:
    '<path d="M12 2a10 10 0 0 0 0 20c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.4A5.6 5.6 0 0 0 22 9.8C22 5.5 17.5 2 12 2z"/><circle cx="7.5" cy="11.5" r="1" fill="currentColor"/><circle cx="10" cy="7" r="1" fill="currentColor"/><circle cx="15" cy="7" r="1" fill="currentColor"/><circle cx="17.5" cy="11" r="1" fill="currentColor"/>',
  bell: '<path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9"/><path d="M10.3 21a1.9 1.9 0 0 0 3.4 0"/>',
  'bell-off': `<path d="M8.7 3.2A6 6 0 0 1 18 8c0 2.8.5 4.8 1.1 6.2"/><path d="M17 17H3s3-2 3-9c0-.6.1-1.2.3-1.8"/><path d="M10.3 21a1.9 1.9 0 0 0 3.4 0"/>${SLASH}`,
  'at-sign-off': `${AT}${SLASH}`,
  keyboard:
    '<rect x="2" y="5" width="20" height="14" rx="2"/><line x1="6" y1="9" x2="6.01" y2="9"/><line x1="10" y1="9" x2="10.01" y2="9"/><line x1="14" y1="9" x2="14.01" y2="9"/><line x1="18" y1="9" x2="18.01" y2="9"/><line x1="6" y1="12.5" x2="6.01" y2="12.5"/><line x1="18" y1="12.5" x2="18.01" y2="12.5"/><line x1="8" y1="15.5" x2="16" y2="15.5"/>',
  'scroll-text':
    '<path d="M8 21h11a2 2 0 0 0 2-2v-2H10v2a2 2 0 1 1-4 0V5a2 2 0 0 0-2-2h12a2 2 0 0 1 2 2v12"/><path d="M4 3a2 2 0 0 0-2 2v2h4"/><line x1="10" y1="8" x2="15" y2="8"/><line x1="10" y1="12" x2="15" y2="12"/>',
  image: '<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="9" cy="9" r="2"/><path d="M21 15l-5-5L5 21"/>',
  signal: `${bar(3, 16)}${bar(8, 12)}${bar(13, 8)}${bar(18, 4)}`,
  'log-out':
    '<path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4"/><polyline points="16 17 21 12 16 7"/><line x1="21" y1="12" x2="9" y2="12"/>',
  globe:
    '<circle cx="12" cy="12" r="10"/><line x1="2" y1="12" x2="22" y2="12"/><path d="M12 2a15 15 0 0 1 4 10 15 15 0 0 1-4 10 15 15 0 0 1-4-10 15 15 0 0 1 4-10z"/>',
  zap: '<polygon points="13 2 3 14 12 14 11 22 21 10 12 10 13 2"/>',
  'arrow-left': '<line x1="19" y1="12" x2="5" y2="12"/><polyline points="12 19 5 12 12 5"/>',
  'chevron-left': '<polyline points="15 6 9 12 15 18"/>',
  'at-sign': AT,
  copy: '<rect x="9" y="9" width="13" height="13" rx="2"/><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"/>',
  video: '<rect x="2" y="6" width="14" height="12" rx="2"/><path d="M16 10.5 22 7v10l-6-3.5"/>',
  maximize:
    '<path d="M8 3H5a2 2 0 0 0-2 2v3"/><path d="M21 8V5a2 2 0 0 0-2-2h-3"/><path d="M3 16v3a2 2 0 0 0 2 2h3"/><path d="M16 21h3a2 2 0 0 0 2-2v-3"/>',
  minimize:
    '<path d="M8 3v3a2 2 0 0 1-2 2H3"/><path d="M21 8h-3a2 2 0 0 1-2-2V3"/><path d="M3 16h3a2 2 0 0 1 2 2v3"/><path d="M16 21v-3a2 2 0 0 1 2-2h3"/>',
  link: '<path d="M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7"/><path d="M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7"/>',
  plus: '<line x1="12" y1="5" x2="12" y2="19"/><line x1="5" y1="12" x2="19" y2="12"/>',
  'log-in':
    '<path d="M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4"/><polyline points="10 17 15 12 10 7"/><line x1="15" y1="12" x2="3" y2="12"/>',
  'upload-cloud':
    '<path d="M20 16.6A4.5 4.5 0 0 0 17.5 8h-1.3A7 7 0 1 0 4 14.9"/><polyline points="16 16 12 12 8 16"/><line x1="12" y1="12" x2="12" y2="21"/>',
  'refresh-cw':
    '<polyline points="21 3 21 9 15 9"/><polyline points="3 21 3 15 9 15"/><path d="M4.5 9a8 8 0 0 1 13.2-3L21 9"/><path d="M3 15l3.3 3a8 8 0 0 0 13.2-3"/>',
  crown: '<path d="M3 17 2 7l5.5 4L12 4l4.5 7L22 7l-1 10z"/><line x1="4" y1="21" x2="20" y2="21"/>',
  shield: '<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/>',
  star: '<polygon points="12 2.6 14.5 9.1 21.5 9.5 16.1 13.9 17.9 20.7 12 16.9 6.1 20.7 7.9 13.9 2.5 9.5 9.5 9.1"/>',
  bookmark: '<path d="M19 21l-7-5-7 5V5a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2z"/>',
  search: LENS,
  paperclip:
    '<path d="M21.4 11l-9.2 9.2a6 6 0 0 1-8.5-8.5l9.2-9.2a4 4 0 0 1 5.7 5.7l-9.2 9.2a2 2 0 0 1-2.8-2.8l8.5-8.5"/>',
  'message-dots': `${BUBBLE}${dot(8, 12)}${dot(12, 12)}${dot(16, 12)}`,
  'messages-square':
    '<path d="M14 9a2 2 0 0 1-2 2H6l-4 4V4a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2z"/><path d="M18 9h2a2 2 0 0 1 2 2v11l-4-4h-6a2 2 0 0 1-2-2v-1"/>',
  'zoom-in': `${LENS}<line x1="11" y1="8" x2="11" y2="14"/><line x1="8" y1="11" x2="14" y2="11"/>`,
  'zoom-out': `${LENS}<line x1="8" y1="11" x2="14" y2="11"/>`,
  'folder-plus':
    '<path d="M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z"/><line x1="12" y1="11" x2="12" y2="17"/><line x1="9" y1="14" x2="15" y2="14"/>',
  newspaper:
    '<path d="M4 22h16a2 2 0 0 0 2-2V4a2 2 0 0 0-2-2H8a2 2 0 0 0-2 2v16a2 2 0 0 1-4 0V11a2 2 0 0 1 2-2h2"/><line x1="10" y1="7" x2="18" y2="7"/><line x1="10" y1="11" x2="18" y2="11"/><line x1="10" y1="15" x2="14" y2="15"/>',
  'bar-chart-2':
    '<line x1="18" y1="20" x2="18" y2="10"/><line x1="12" y1="20" x2="12" y2="4"/><line x1="6" y1="20" x2="6" y2="14"/>',
  'more-vertical': `${dot(12, 5)}${dot(12, 12)}${dot(12, 19)}`,
  'more-horizontal': `${dot(5, 12)}${dot(12, 12)}${dot(19, 12)}`,
  crop: '<path d="M6 2v14a2 2 0 0 0 2 2h14"/><path d="M18 22V8a2 2 0 0 0-2-2H2"/>',
  'rotate-cw': '<path d="M21 12a9 9 0 1 1-2.6-6.4L21 8"/><polyline points="21 3 21 8 16 8"/>',
  'undo-2': '<path d="M9 14 4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>',
  type: '<polyline points="4 7 4 4 20 4 20 7"/><line x1="9" y1="20" x2="15" y2="20"/><line x1="12" y1="4" x2="12" y2="20"/>',
  circle: '<circle cx="12" cy="12" r="10"/>',
  square: '<rect x="3" y="3" width="18" height="18" rx="2"/>',
  cloud: '<path d="M7 19a5 5 0 0 1-.6-10A6.5 6.5 0 0 1 18.8 9.1 5 5 0 0 1 17.5 19z"/>',
  'arrow-up-right': '<line x1="7" y1="17" x2="17" y2="7"/><polyline points="7 7 17 7 17 17"/>',
};

const TAG = /<(path|line|polyline|polygon|circle|rect)((?:\s+[a-z][a-z0-9-]*="[^"]*")*)\s*\/>/g;
const ATTR = /([a-z][a-z0-9-]*)="([^"]*)"/g;

/** Builds the drawing's elements from the table's own markup (never from outside input). */
function appendDrawing(svg: SVGSVGElement, markup: string): void {
  for (const m of markup.matchAll(TAG)) {
    const el = document.createElementNS(SVG_NS, m[1]!);
    for (const a of m[2]!.matchAll(ATTR)) el.setAttribute(a[1]!, a[2]!);
    svg.appendChild(el);
  }
}

/** A new inline icon of the given size (24 units by default) in the current text colour. */
export function renderIcon(name: string, size = 24): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  const attrs: Array<[string, string]> = [
    ['viewBox', '0 0 24 24'],
    ['width', String(size)],
    ['height', String(size)],
    ['fill', 'none'],
    ['stroke', 'currentColor'],
    ['stroke-width', '2'],
    ['stroke-linecap', 'round'],
    ['stroke-linejoin', 'round'],
    ['aria-hidden', 'true'],
    ['data-icon', name],
  ];
  for (const [k, v] of attrs) svg.setAttribute(k, v);
  svg.setAttribute('class', 'icon');
  const markup = Object.prototype.hasOwnProperty.call(IconTable, name) ? IconTable[name] : undefined;
  if (markup) appendDrawing(svg, markup);
  return svg;
}

const SIGNAL_BARS = [
  { x: 2, y: 12, width: 3, height: 4 },
  { x: 7, y: 8, width: 3, height: 8 },
  { x: 12, y: 4, width: 3, height: 12 },
  { x: 17, y: 0, width: 3, height: 16 },
] as const;

export const INACTIVE_BAR_COLOUR = 'var(--bg-active, #383a40)';

/** Four bars of connection quality; the first `filled` take the colour. */
export function renderSignalBars(filled: number, colour: string, size = 16): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('viewBox', '0 0 22 16');
  svg.setAttribute('fill', 'none');
  SIGNAL_BARS.forEach((b, i) => {
    const rect = document.createElementNS(SVG_NS, 'rect');
    rect.setAttribute('x', String(b.x));
    rect.setAttribute('y', String(b.y));
    rect.setAttribute('width', String(b.width));
    rect.setAttribute('height', String(b.height));
    rect.setAttribute('rx', '0.5');
    rect.setAttribute('fill', i < filled ? colour : INACTIVE_BAR_COLOUR);
    svg.appendChild(rect);
  });
  return svg;
}
