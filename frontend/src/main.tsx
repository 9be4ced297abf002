import "virtual:fonts.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/toasts.css";
import "./styles/welcome.css";
import "./styles/dialogs.css";
import "./styles/names.css";
import "./styles/titlebar.css";
import "./styles/palette.css";
import "./styles/editor.css";
import { route } from "./router";

route();
