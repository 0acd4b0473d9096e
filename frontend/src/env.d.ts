/// <reference types="svelte" />
/// <reference types="vite/client" />

declare const __GLIMMERTON_API_ORIGIN__: string;
declare const __GLIMMERTON_DASHBOARD_ORIGIN__: string;
declare const __GLIMMERTON_WEBSITE_ORIGIN__: string;
declare const __GLIMMERTON_PLATFORM__: 'linux' | 'macos';
