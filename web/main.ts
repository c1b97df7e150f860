// The page's entry: the boot page loads this one module in every window.
import './app/bootstrap';
