import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { watchInputRegion } from './input_region';
import { reportInputRegion } from './shell';

mount(App, { target: document.getElementById('app')! });

if (reportInputRegion) watchInputRegion(document.body, reportInputRegion);
