// Deployment settings fixed at build time, and the key prefixes agreed with the service.

export const DEFAULT_API_ORIGIN: string = __GLIMMERTON_API_ORIGIN__;
export const DEFAULT_DASHBOARD_ORIGIN: string = __GLIMMERTON_DASHBOARD_ORIGIN__;
export const WEBSITE_ORIGIN: string = __GLIMMERTON_WEBSITE_ORIGIN__.replace(/\/+$/, '');

export const WEBSITE_ADDRESS = `${WEBSITE_ORIGIN}/`;
export const DOWNLOADS_ADDRESS = `${WEBSITE_ORIGIN}/tovan/`;

export const ANALYST_KEY_PREFIX = 'gl_tovan_';
export const MCP_KEY_PREFIX = 'gl_mcp_';

export const QUESTION_MAX_CHARS = 20000;
