import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { watchInputRegion } from './input_region';
import { reportInputRegion } from './shell';

// While the window is hidden the page's CSS animations hold still (app.css).
const followVisibility = () => document.documentElement.toggleAttribute('data-hidden', document.visibilityState === 'hidden');
document.addEventListener('visibilitychange', followVisibility);
followVisibility();

mount(App, { target: document.getElementById('app')! });

if (reportInputRegion) watchInputRegion(document.body, reportInputRegion);
