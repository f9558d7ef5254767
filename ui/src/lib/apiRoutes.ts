// The companion server's routes as the API panel documents and tests them.
export type ApiMethod = 'GET' | 'POST' | 'DELETE';

export interface ApiField {
  name: string;
  type: string;
  required: boolean;
  description: string;
}

export interface ApiRoute {
  method: ApiMethod;
  path: string;
  description: string;
  auth: boolean;
  category: ApiCategory;
  notes?: string;
  requestBody?: { fields: ApiField[]; example: Record<string, unknown> };
  responseExample: unknown;
}

export const apiCategories = ['Auth', 'Webcam', 'Network', 'Files', 'Folders', 'Sessions', 'Build'] as const;
export type ApiCategory = (typeof apiCategories)[number];

export const UPLOAD_PATH = '/files/upload';
export const UPLOAD_CURL = "curl -X POST -H 'Authorization: Bearer TOKEN' -F 'file=@photo.jpg' http://localhost:PORT/files/upload";

export const routeKey = (route: Pick<ApiRoute, 'method' | 'path'>) => `${route.method} ${route.path}`;
export const isStreamingRoute = (route: ApiRoute) => route.path === '/stream' || route.path === '/build/stream';
export const isUploadRoute = (route: ApiRoute) => route.path === UPLOAD_PATH;

const optional = (name: string, type: string, description: string): ApiField => ({ name, type, required: false, description });

export const apiRoutes: ApiRoute[] = [
  {
    method: 'GET',
    path: '/auth/token',
    auth: false,
    category: 'Auth',
    description: 'Returns the server authentication token. Used by mobile apps during initial pairing.',
    responseExample: { token: 'abc123...' },
  },
  {
    method: 'GET',
    path: '/webcam/status',
    auth: false,
    category: 'Webcam',
    description: 'Unauthenticated health check. Returns streaming state and current settings.',
    responseExample: { running: false, settings: { video_device: '0', audio_device: '0', resolution: '1280x720', framerate: 30 } },
  },
  {
    method: 'GET',
    path: '/webcam/status/full',
    auth: true,
    category: 'Webcam',
    description: 'Full status including stream URLs and auth token. Used by authenticated mobile clients.',
    responseExample: {
      running: true,
      token: 'abc...',
      streamURL: 'http://192.168.1.x:3002/stream?token=abc...',
      mjpegURL: 'http://...',
      settings: {},
    },
  },
  {
    method: 'GET',
    path: '/webcam/devices',
    auth: true,
    category: 'Webcam',
    description: 'Lists available video and audio capture devices on this Mac.',
    responseExample: {
      video_devices: [{ index: '0', name: 'FaceTime HD Camera' }],
      audio_devices: [{ index: '0', name: 'MacBook Pro Microphone' }],
    },
  },
  {
    method: 'POST',
    path: '/webcam/configure',
    auth: true,
    category: 'Webcam',
    description: 'Update webcam capture settings (device, resolution, framerate).',
    requestBody: {
      fields: [
        optional('videoDevice', 'string', 'Video device index'),
        optional('audioDevice', 'string', 'Audio device index'),
        optional('resolution', 'string', '640x480 | 1280x720 | 1920x1080'),
        optional('framerate', 'number', '15 | 24 | 30 | 60'),
      ],
      example: { resolution: '1920x1080', framerate: 30 },
    },
    responseExample: { status: 'ok', settings: {} },
  },
  {
    method: 'POST',
    path: '/webcam/start',
    auth: true,
    category: 'Webcam',
    description: 'Start MJPEG webcam streaming via ffmpeg.',
    responseExample: { status: 'started' },
  },
  {
    method: 'POST',
    path: '/webcam/stop',
    auth: true,
    category: 'Webcam',
    description: 'Stop MJPEG webcam streaming and kill the ffmpeg process.',
    responseExample: { status: 'stopped' },
  },
  {
    method: 'GET',
    path: '/stream',
    auth: true,
    category: 'Webcam',
    description: 'MJPEG video stream. Auto-starts ffmpeg if not running. Auth via query param or Bearer header.',
    notes: 'Streaming endpoint. Returns multipart/x-mixed-replace. Test will connect for 3 seconds then disconnect.',
    responseExample: { _note: 'Binary MJPEG stream (multipart/x-mixed-replace)' },
  },
  {
    method: 'GET',
    path: '/discover',
    auth: true,
    category: 'Network',
    description: 'Scans local network for services and returns ZeroTier IPs if available.',
    responseExample: { services: [], zerotier: [] },
  },
  {
    method: 'GET',
    path: '/files',
    auth: true,
    category: 'Files',
    description: 'Lists received files in ~/ZephForge/.zephfiles/, sorted by newest first.',
    responseExample: [{ name: 'photo.jpg', path: '/Users/.../photo.jpg', size: 1234, modified: 1700000000 }],
  },
  {
    method: 'POST',
    path: UPLOAD_PATH,
    auth: true,
    category: 'Files',
    description: "Upload an image file (JPEG, PNG, HEIC, WebP). Max 10 MB. Multipart form-data with 'file' field.",
    notes: `Multipart upload. Not testable from this panel. Use: ${UPLOAD_CURL}`,
    responseExample: { filename: '1700000000-photo.jpg', path: '/Users/.../photo.jpg' },
  },
  {
    method: 'GET',
    path: '/folders',
    auth: true,
    category: 'Folders',
    description: 'Lists project subdirectories in ~/ZephForge/, sorted alphabetically.',
    responseExample: [{ name: 'my-project' }],
  },
  {
    method: 'POST',
    path: '/folders',
    auth: true,
    category: 'Folders',
    description: 'Create a new project folder in ~/ZephForge/. Name must be alphanumeric, hyphens, underscores, dots, or spaces.',
    requestBody: {
      fields: [{ name: 'name', type: 'string', required: true, description: 'Folder name (alphanumeric, hyphens, underscores)' }],
      example: { name: 'test-api' },
    },
    responseExample: { name: 'test-api' },
  },
  {
    method: 'GET',
    path: '/sessions',
    auth: true,
    category: 'Sessions',
    description: 'Lists all sessions from the daemon with full metadata.',
    responseExample: [{ name: 'checking', title: 'checking', origin: 'desktop', live: true }],
  },
  {
    method: 'POST',
    path: '/build',
    auth: true,
    category: 'Build',
    description: 'Start an Xcode or Gradle build in the given directory. Auto-detects project, scheme, and device.',
    requestBody: {
      fields: [
        { name: 'path', type: 'string', required: true, description: 'Project directory path' },
        optional('scheme', 'string', 'Build scheme (auto-detected if omitted)'),
        optional('destination', 'string', 'Build destination (auto-detected if omitted)'),
        optional('platform', 'string', 'ios | android (auto-detected if omitted)'),
      ],
      example: { path: '/Users/you/Projects/MyApp', platform: 'ios' },
    },
    responseExample: { status: 'started', scheme: 'MyApp', destination: 'platform=iOS,id=...' },
  },
  {
    method: 'DELETE',
    path: '/build',
    auth: true,
    category: 'Build',
    description: 'Cancel the currently running build.',
    responseExample: { status: 'cancelled' },
  },
  {
    method: 'GET',
    path: '/build/status',
    auth: true,
    category: 'Build',
    description: 'Poll the current build state (active/result).',
    responseExample: { active: false, result: 'success' },
  },
  {
    method: 'GET',
    path: '/build/stream',
    auth: true,
    category: 'Build',
    description: 'Server-Sent Events stream of build output. Auth via query param or Bearer header.',
    notes: 'SSE streaming endpoint. Test will connect for 3 seconds then disconnect.',
    responseExample: { _note: 'text/event-stream (Server-Sent Events)' },
  },
  {
    method: 'GET',
    path: '/build/devices',
    auth: true,
    category: 'Build',
    description: 'Lists connected iOS and Android devices available for building.',
    responseExample: { ios: [], android: [] },
  },
];
